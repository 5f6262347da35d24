#include "output_rule.h"

#include <string>
#include <tuple>
#include <unordered_map>

#include "entry_identity.h"

namespace romtrim {

namespace {

// A file's identity as a key, or "" where the system gives none.
std::string IdentityKey(const vamu::FileSeen& file) {
  if (!file.exists || !file.idKnown) return "";
  return std::to_string(file.volume) + ":" + std::to_string(file.indexHigh) + ":" + std::to_string(file.index);
}

// What an output is of the files the run reads.
enum class Hit {
  None,
  SkippedCopy,  // only a _trim copy that the run skips as an INPUT
  Read,         // an INPUT it works on, an archive or a DAT
};

// Every file the run reads: the INPUTs (the files, the archives) and the DATs.
class ReadFiles {
 public:
  void Add(const std::string& key, const vamu::FileSeen& file, bool skipped) {
    // An INPUT given twice is one INPUT: its first place stands for it.
    if (!key.empty()) byKey_.emplace(key, keys_.size());
    if (std::string id = IdentityKey(file); !id.empty()) byIdentity_.emplace(std::move(id), keys_.size());
    keys_.push_back(key);
    identities_.push_back(IdentityKey(file));
    skipped_.push_back(skipped);
  }
  const std::string& KeyOf(std::size_t k) const { return keys_[k]; }

  // What the output `key`, whose file now is `file`, is of them other than
  // the INPUT at `own` (none when `own` is past the last): its entry, or
  // another name of the file (a hard link). Another name of the own INPUT
  // is an existing output like any other.
  Hit Of(const std::string& key, const vamu::FileSeen& file, std::size_t own) const {
    const bool mine = own < keys_.size();
    if (auto it = byKey_.find(key); it != byKey_.end() && !(mine && keys_[own] == key))
      return skipped_[it->second] ? Hit::SkippedCopy : Hit::Read;
    const std::string id = IdentityKey(file);
    if (id.empty() || (mine && identities_[own] == id)) return Hit::None;
    auto it = byIdentity_.find(id);
    if (it == byIdentity_.end()) return Hit::None;
    return skipped_[it->second] ? Hit::SkippedCopy : Hit::Read;
  }

 private:
  std::vector<std::string> keys_, identities_;
  std::vector<bool> skipped_;
  std::unordered_map<std::string, std::size_t> byKey_;
  std::unordered_map<std::string, std::size_t> byIdentity_;
};

}  // namespace

PlanProblem ApplyOutputRule(const Settings& settings, std::vector<Job>& jobs) {
  const std::size_t n = jobs.size();
  // The paths, in one call so that they are compared alike: the jobs'
  // INPUTs, the DATs, the jobs' outputs, the fixdat.
  std::vector<std::string> paths;
  paths.reserve(2 * n + settings.dats.size() + 1);
  for (const Job& job : jobs) paths.push_back(IsBlank(job.input) ? std::string() : job.input);
  for (const std::string& dat : settings.dats) paths.push_back(dat);
  for (const Job& job : jobs) paths.push_back(job.Planned() ? job.output : std::string());
  paths.push_back(settings.fixdat.value_or(""));
  std::vector<std::string> keys = EntryKeys(paths);

  ReadFiles read;
  const std::size_t reads = n + settings.dats.size();
  for (std::size_t k = 0; k < reads; ++k)
    read.Add(keys[k], k < n ? jobs[k].seen : vamu::SeeFile(settings.dats[k - n]), k < n && jobs[k].skipped);
  auto outputKey = [&](std::size_t k) -> const std::string& { return keys[reads + k]; };

  // Outputs that are the INPUT's own entry.
  for (std::size_t k = 0; k < n; ++k) {
    Job& job = jobs[k];
    if (!job.Planned() || job.output.empty()) continue;
    const bool itself = job.output == job.input || (!read.KeyOf(k).empty() && outputKey(k) == read.KeyOf(k));
    if (!itself) continue;
    if (job.archived) job.problem = PlanProblem::OutputIsInput;  // the archive itself
    else if (settings.outputDir) job.problem = PlanProblem::OutputIsItself;  // in place only when -i or -o asks
    else job.inPlace = true;
  }

  // Outputs that two jobs write, then outputs that are something the run
  // reads; the problems are kept apart until all are known.
  std::vector<Job> found(n);
  // Two outputs are one when they are one entry, or when two jobs would cut
  // one file in place under two of its names (hard links given to -i); a
  // copy replaces its output's entry, never the file another name holds.
  std::unordered_map<std::string, std::size_t> firstWriter;
  std::vector<vamu::FileSeen> outputs(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (!jobs[k].Planned() || outputKey(k).empty()) continue;
    outputs[k] = vamu::SeeFile(jobs[k].output);
    auto [it, fresh] = firstWriter.emplace(outputKey(k), k);
    if (fresh) {
      const std::string id = jobs[k].inPlace ? IdentityKey(outputs[k]) : "";
      if (id.empty()) continue;
      std::tie(it, fresh) = firstWriter.emplace("file " + id, k);
      if (fresh) continue;
    }
    const std::size_t first = it->second;
    found[k].problem = PlanProblem::SharedOutput;
    found[k].other = jobs[first].input;
    found[k].otherMember = jobs[first].member;
    if (found[first].problem == PlanProblem::None) {
      found[first].problem = PlanProblem::SharedOutput;
      found[first].other = jobs[k].input;
      found[first].otherMember = jobs[k].member;
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    const Job& job = jobs[k];
    if (!job.Planned() || outputKey(k).empty() || found[k].problem != PlanProblem::None || job.inPlace) continue;
    const Hit hit = read.Of(outputKey(k), outputs[k], job.archived ? reads : k);
    if (hit == Hit::Read) found[k].problem = PlanProblem::OutputIsInput;
    if (hit == Hit::SkippedCopy) jobs[k].outputIsSkippedCopy = true;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (found[k].problem == PlanProblem::None) continue;
    jobs[k].problem = found[k].problem;
    jobs[k].other = found[k].other;
    jobs[k].otherMember = found[k].otherMember;
  }

  const std::string& fixdatKey = keys.back();
  if (settings.fixdat && read.Of(fixdatKey, vamu::SeeFile(*settings.fixdat), reads) != Hit::None)
    return PlanProblem::OutputIsInput;
  return PlanProblem::None;
}

}  // namespace romtrim
