// The reporter for --json: one JSON object per INPUT on standard output
// (JSON Lines), and one with the totals. Errors still go to standard error.
#include <cerrno>
#include <utility>

#include <nlohmann/json.hpp>

#include "archive_reader.h"
#include "report.h"
#include "report_list.h"

namespace romtrim {

namespace {

// Turns what a run reports into JSON Lines: a callback builds one nlohmann::json object and hands
// it to PrintJson, which writes it as a single line. Records about an INPUT start from JobJson,
// which sets input, action and outcome; those about a DAT or fixdat have no job and are built in
// place. InfoJson makes the --info record, and Listed adds checksums and the DATs' word to it.
// DatSkipped, DatFailed and FixdatFailed call the base class first, so that standard error still
// gets its line. Nothing here tests settings_.quiet.
const char* ActionName(const Settings& s) {
  // The first setting that holds wins, so a dry run shows in the action only for a trim or a
  // restore, not for info or verify.
  if (s.info) return "info";
  if (s.verify) return "verify";
  if (s.restore) return s.dryRun ? "restore-dry-run" : "restore";
  return s.dryRun ? "dry-run" : "trim";
}

// Keeps nothing between calls: a record depends on the arguments and settings_ alone and is
// printed at once, where ListReporter holds its rows until Totals.
class JsonReporter : public Reporter {
 public:
  using Reporter::Reporter;

  void Written(const Job& job, const vamu::RestoreReport& report, const std::vector<std::string>& notes,
               const std::vector<std::string>& warnings) override {
    for (const std::string& warning : warnings) Warn(job.input, warning);
    // Notes first, then warnings, in one list: a warning that --quiet keeps off standard error is
    // still in the record.
    std::vector<std::string> all = notes;
    all.insert(all.end(), warnings.begin(), warnings.end());
    nlohmann::json obj = JobJson(job, settings_.restore ? "restored" : "trimmed");
    obj["inPlace"] = report.inPlace;
    obj["sizeBefore"] = report.fileSize;
    obj["sizeAfter"] = report.resultSize;
    // SizeChange gives the distance between the sizes, so the key tells the direction: 100 bytes
    // trimmed to 60 are "saved": 40, and 60 restored to 100 are "added": 40.
    obj[settings_.restore ? "added" : "saved"] = SizeChange(report.fileSize, report.resultSize);
    // A filler is named only when bytes were added; a restore that leaves the size as it was has
    // no "fill".
    if (settings_.restore && report.resultSize > report.fileSize) obj["fill"] = FillText(report.fill);
    if (!all.empty()) obj["notes"] = all;
    PrintJson(obj);
  }

  void Skipped(const Job& job) override { PrintJson(JobJson(job, "skipped")); }

  void UpToDate(const Job& job, const vamu::RestoreReport&) override { PrintJson(JobJson(job, "up-to-date")); }

  void Verified(const Job& job, const vamu::VerifyResult& v, bool checked,
                const Job* duplicateOf) override {
    // Without DATs a missing match means nothing, so `checked` is tested before v.match.
    nlohmann::json obj = JobJson(job, !checked ? "verified" : v.match ? "matched" : "unknown");
    // The size of the file as read, against the restored size that the checksums cover.
    obj["sizeBefore"] = v.read.fileSize;
    obj["sizeAfter"] = v.size;
    AddChecksums(obj, v);
    if (duplicateOf) {
      obj["duplicateOf"] = duplicateOf->input;
      // Members of one archive share the same input, so the path alone would not tell which image
      // came first.
      if (duplicateOf->archived) obj["duplicateOfMember"] = duplicateOf->member;
    }
    // The outcome stays "unknown" rather than "failed", yet the record carries an error object of
    // the same shape as a failure's. Errc::no_match becomes a std::error_code through the
    // is_error_code_enum specialization in report.h.
    if (checked && !v.match)
      obj["error"] = {{"path", job.input}, {"text", "no match in the DAT"}, {"errno", ErrnoName(Errc::no_match)}};
    PrintJson(obj);
  }

  void Described(const Job& job, const vamu::RomInfo& info) override { PrintJson(InfoJson(job, info)); }

  // --list --dat: what --info reads, and the checksums and match as
  // --verify gives them, with "dat" the word of the listing's column.
  void Listed(const Job& job, const vamu::RomInfo& info, const DatFinding& dat) override {
    nlohmann::json obj = InfoJson(job, info);
    const vamu::VerifyResult& v = dat.verify;
    AddChecksums(obj, v);
    // The match is tested first, since damagedOf has a meaning only without one. A matched image
    // names its entry twice: here, and under "match" from AddChecksums.
    if (v.match) {
      obj["dat"] = {{"state", "matched"}, {"entry", v.match->name}};
    } else if (dat.damagedOf) {
      obj["dat"] = {{"state", "damaged"}, {"entry", dat.damagedOf->name}};
    } else {
      // Both pairs of braces are needed: the inner one is a key with its value, the outer one the
      // object. With a single pair nlohmann::json would build an array of two strings.
      obj["dat"] = {{"state", "unknown"}};
    }
    PrintJson(obj);
  }

  // The filler, checksums and match of an image as --verify took them.
  static void AddChecksums(nlohmann::json& obj, const vamu::VerifyResult& v) {
    obj["fill"] = FillText(v.fill);
    obj["crc32"] = vamu::ToHex(v.digests.crc32);
    obj["md5"] = vamu::ToHex(v.digests.md5);
    obj["sha1"] = vamu::ToHex(v.digests.sha1);
    // With no match the key is left out, not set to null. The size is that of the restored image.
    if (v.match) obj["match"] = {{"name", v.match->name}, {"romName", v.match->romName}, {"size", v.size}};
  }

  nlohmann::json InfoJson(const Job& job, const vamu::RomInfo& info) const {
    // Unsigned, so this counts on resultSize being no larger than fileSize; otherwise it would
    // wrap to a huge number.
    const std::uint64_t saving = info.fileSize - info.resultSize;
    // An incomplete header is never "ok", even if the two values happen to be equal.
    const bool crcOk = info.headerComplete && info.headerCrc == info.storedCrc;
    // False also for a DSi title whose file ends before the field; "dsiUsedSize" is then null,
    // which a reader can tell from a size of 0.
    const bool dsi = IsDsiTitle(info) && !DsiUsedSizeMissing(info);
    nlohmann::json obj = JobJson(job, "read");
    obj["info"] = {{"title", info.title},
                   {"gameCode", info.gameCode},
                   {"makerCode", info.makerCode},
                   {"unitCode", info.unitCode},
                   {"unit", vamu::UnitName(info.unitCode)},
                   {"romVersion", info.romVersion},
                   {"capacity", info.capacity},
                   {"usedSize", info.usedSize},
                   {"dsiUsedSize", dsi ? nlohmann::json(info.dsiUsedSize) : nlohmann::json(nullptr)},
                   {"fileSize", info.fileSize},
                   {"keptLength", info.resultSize},
                   {"saving", saving},
                   {"headerCrc", {{"computed", info.headerCrc}, {"stored", info.storedCrc}, {"ok", crcOk}}},
                   {"logoCrc",
                    {{"computed", info.logoCrc}, {"stored", info.storedLogoCrc}, {"check", LogoCheckText(info)}}},
                   {"secureArea",
                    {{"state", SecureAreaName(info.secureArea)},
                     {"crc", {{"computed", info.secureAreaCrc},
                              {"stored", info.storedSecureAreaCrc},
                              {"check", SecureAreaCheckText(info)}}}}},
                   {"overdump", info.overdump},
                   {"downloadPlaySignature", info.downloadPlaySignature},
                   {"state", InfoState(info)},
                   {"restoreFill", FillText(info.restoreFill)},
                   {"banner", BannerJson(info.banner)}};
    // The sizes again at the top level, under the keys that Written uses for a trim.
    obj["sizeBefore"] = info.fileSize;
    obj["sizeAfter"] = info.resultSize;
    obj["saved"] = saving;
    return obj;
  }

  // The banner: its state, and once read its version, checksum and the
  // titles it holds by language (lines parted by "\n").
  static nlohmann::json BannerJson(const vamu::Banner& banner) {
    nlohmann::json obj = {{"state", BannerStateKey(banner.state)}};
    // The version is what makes this state, so it is told even though nothing else of the banner
    // is. Missing and short banners get no version.
    if (banner.state == vamu::BannerState::UnknownVersion) obj["version"] = banner.version;
    if (banner.state != vamu::BannerState::Ok) {
      // "checksum" and "titles" are present in every state, as null and an empty object here, so a
      // reader need not test for the keys.
      obj["checksum"] = nullptr;
      obj["titles"] = nlohmann::json::object();
      return obj;
    }
    obj["version"] = banner.version;
    nlohmann::json checks = nlohmann::json::array();
    for (std::size_t i = 0; i < banner.checksumCount; ++i)
      checks.push_back({{"computed", banner.checksums[i].computed},
                        {"stored", banner.checksums[i].stored},
                        {"ok", banner.checksums[i].Ok()}});
    obj["checksum"] = {{"ok", vamu::BannerChecksumsOk(banner)}, {"checks", checks}};
    // Made an object explicitly: a default json value is null, and a banner without titles would
    // print null instead of {}.
    nlohmann::json titles = nlohmann::json::object();
    // The cast needs the BannerLanguage values to run from 0 in the order of banner.titles.
    // Languages with an empty title are left out.
    for (std::size_t k = 0; k < vamu::kBannerLanguages; ++k)
      if (!banner.titles[k].empty()) titles[BannerLanguageKey(static_cast<vamu::BannerLanguage>(k))] = banner.titles[k];
    obj["titles"] = titles;
    return obj;
  }

  // The DAT's strings go whole into the record; the line on standard error
  // shows them quoted and cut short.
  void DatSkipped(const std::string& path, const vamu::DatWarning& w) override {
    Reporter::DatSkipped(path, w);
    // Quotes only, with no escaping: dump escapes the whole text when the record is printed.
    auto plain = [](const std::string& text) { return "'" + text + "'"; };
    PrintJson({{"dat", path},
               {"outcome", "warning"},
               {"warning",
                {{"line", w.line},
                 {"entry", w.entry},
                 {"field", w.field},
                 {"value", w.value},
                 {"text", vamu::DescribeDatWarning(w, plain)}}}});
  }

  void DatFailed(const std::string& path, const std::string& reason, const std::error_code& code) override {
    Reporter::DatFailed(path, reason, code);
    PrintJson({{"dat", path},
               {"action", ActionName(settings_)},
               {"outcome", "failed"},
               {"error", {{"path", path}, {"text", reason}, {"errno", ErrnoName(code)}}}});
  }

  void FixdatFailed(const std::string& path, const std::string& reason, const std::error_code& code) override {
    Reporter::FixdatFailed(path, reason, code);
    PrintJson({{"fixdat", path},
               {"action", ActionName(settings_)},
               {"outcome", "failed"},
               {"error", {{"path", path}, {"text", reason}, {"errno", ErrnoName(code)}}}});
  }

  void Totals(const RunTotals& t) override {
    nlohmann::json totals = {{"inputs", t.inputs},   {"done", t.done},
                             {"skipped", t.skipped}, {"failed", t.failed},
                             {"notDone", t.notDone},
                             {"sizeBefore", t.sizes.before}, {"sizeAfter", t.sizes.after}};
    // A verify counts like a restore, since its second size is that of the restored image.
    totals[settings_.restore || settings_.verify ? "added" : "saved"] =
        SizeChange(t.sizes.before, t.sizes.after);
    AddDatTotals(t, totals);
    PrintJson({{"totals", totals}});
  }

  static void AddDatTotals(const RunTotals& t, nlohmann::json& totals) {
    // Without DATs the keys are absent, so a count of 0 always means that DATs were given. The
    // fixdat is left out with them.
    if (t.dats.empty()) return;
    nlohmann::json dats = nlohmann::json::array();
    for (const DatTally& d : t.dats)
      dats.push_back({{"name", d.name}, {"entries", d.entries}, {"found", d.found}, {"missing", d.missing()}});
    totals["dats"] = dats;
    totals["unknown"] = t.unknown;
    totals["duplicates"] = t.duplicates;
    if (!t.fixdat.empty()) totals["fixdat"] = {{"path", t.fixdat}, {"entries", t.fixdatEntries}};
  }

 protected:
  void FailedRecord(const Job& job, const std::string& path, const std::string& reason,
                    const std::error_code& code) override {
    // `path` may differ from the job's input, so the error object carries its own. This gives the
    // record only; the line on standard error is not written here.
    nlohmann::json obj = JobJson(job, "failed");
    obj["error"] = {{"path", path}, {"text", reason}, {"errno", ErrnoName(code)}};
    PrintJson(obj);
  }

 private:
  nlohmann::json JobJson(const Job& job, const char* outcome) const {
    nlohmann::json obj = {{"input", job.input}, {"action", ActionName(settings_)}, {"outcome", outcome}};
    // Optional keys are left out rather than written empty: "member" only for an archive's member,
    // "output" only when the job names one.
    if (job.archived) obj["member"] = job.member;
    if (!job.output.empty()) obj["output"] = job.output;
    return obj;
  }

  // One line of JSON. Names that are not valid UTF-8 get U+FFFD in place of
  // each bad byte, so the line is always valid JSON.
  void PrintJson(const nlohmann::json& obj) {
    // An indent of -1 keeps the object on one line, and line breaks inside strings come out
    // escaped. Valid UTF-8 passes unescaped (the `false`). With the default error handler, dump
    // would throw on a name that is not UTF-8.
    Print(obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
};

}  // namespace

// The reporter keeps both arguments by reference, so they must outlive it.
std::unique_ptr<Reporter> MakeJsonReporter(const Settings& settings, ProgressLine& progress) {
  return std::make_unique<JsonReporter>(settings, progress);
}

}  // namespace romtrim
