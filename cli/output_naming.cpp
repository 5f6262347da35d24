#include "output_naming.h"

#include <optional>

#include "vamu/rom_trim.h"

namespace romtrim {

std::string FoldedCase(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

bool EndsWithAny(const std::string& name, std::initializer_list<const char*> endings) {
  for (const char* ending : endings) {
    const std::size_t n = std::char_traits<char>::length(ending);
    if (name.size() >= n && FoldedCase(name.substr(name.size() - n)) == ending) return true;
  }
  return false;
}

JobMode JobModeOf(const Settings& settings) {
  if (settings.info || settings.verify) return JobMode::Read;
  return settings.restore ? JobMode::Restore : JobMode::Trim;
}

namespace {

// The folder part of a path as spelled, up to its last separator, and the
// name after it.
ImageFolder SplitAtName(const std::string& path, std::string& name) {
#ifdef _WIN32
  const std::size_t cut = path.find_last_of("/\\:");
#else
  const std::size_t cut = path.find_last_of('/');
#endif
  const std::size_t split = cut == std::string::npos ? 0 : cut + 1;
  name = path.substr(split);
  return {path.substr(0, split), ""};
}

// `dir` with a separator after it, unless it ends in one already. On
// Windows the separator is the one DIR is spelled with, or else the one of
// the INPUT's folder as typed (`folder`), or else '\\', so that no line
// naming an INPUT and its output mixes the two.
std::string WithSeparator(const std::string& dir, const std::string& folder) {
  const char last = dir.back();
#ifdef _WIN32
  if (last == '\\' || last == '/' || last == ':') return dir;
  const std::size_t typed = dir.find_last_of("\\/");
  if (typed != std::string::npos) return dir + dir[typed];
  const std::size_t inInput = folder.find_last_of("\\/");
  return dir + (inInput != std::string::npos ? folder[inInput] : '\\');
#else
  (void)folder;
  return last == '/' ? dir : dir + "/";
#endif
}

}  // namespace

OutputChoice NameOutput(const ImageFolder& where, const std::string& name, JobMode mode,
                        const Settings& settings) {
  OutputChoice choice;
  const bool restore = mode == JobMode::Restore;
  if (mode == JobMode::Read) {
    // nothing is written
  } else if (settings.inPlace) {
    choice.output = where.folder + name;
  } else if (settings.output) {
    choice.output = *settings.output;
  } else if (settings.outputDir) {
    // The folder tells the sets apart, so the image keeps its own name, a
    // _trim copy too (a second run finds it up to date); a restore drops
    // the _trim that the default naming added.
    const std::string own = restore ? vamu::DeriveRestoredName(name).value_or(name) : name;
    const std::string dir = WithSeparator(*settings.outputDir, where.folder);
    std::string below = where.below;
#ifdef _WIN32
    // The subfolders with the separator DIR is spelled with: no name mixes two.
    if (dir.back() == '\\')
      for (char& c : below)
        if (c == '/') c = '\\';
#endif
    choice.output = dir + below + own;
  } else if (!restore && vamu::DeriveRestoredName(name)) {
    choice.skipped = true;  // a trimmed copy already: no Game_trim_trim.nds
  } else if (std::optional<std::string> proposal =
                 restore ? vamu::DeriveRestoredName(name) : vamu::DeriveTrimmedName(name)) {
    choice.output = where.folder + *proposal;
  } else {
    choice.problem = PlanProblem::NoOutputName;
  }
  return choice;
}

std::string DatSafeName(const std::string& romName, const std::string& extension) {
  std::string name = romName;
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::char_traits<char>::find("\\/:*?\"<>|", 9, c)) c = '_';
  }
  for (std::size_t k = name.size(); k > 0 && (name[k - 1] == '.' || name[k - 1] == ' '); --k) name[k - 1] = '_';
  if (!EndsWithAny(name, {".nds", ".ids"})) name += extension;
  return name;
}

void NameJobOutputAfterEntry(const Settings& settings, Job& job, const std::string& romName) {
  std::string own;
  ImageFolder where = SplitAtName(job.input, own);
  where.below = job.below;
  if (job.archived) own = job.member;
  const std::size_t dot = own.rfind('.');
  const std::string name = DatSafeName(romName, dot == std::string::npos ? ".nds" : own.substr(dot));
  // The entry's name is the image's restored name: a restore beside the
  // image takes it as it is; every other output is named from it as that
  // of an image of that name.
  const JobMode mode = JobModeOf(settings);
  OutputChoice choice;
  if (mode == JobMode::Restore && !settings.outputDir) choice.output = where.folder + name;
  else choice = NameOutput(where, name, mode, settings);
  if (choice.problem != PlanProblem::None || choice.skipped) return;  // the image's own name stays
  job.output = std::move(choice.output);
}

void NameJobOutput(const Settings& settings, Job& job) {
  if (IsBlank(job.input)) {
    job.problem = PlanProblem::EmptyPath;
    return;
  }
  std::string name;
  ImageFolder where = SplitAtName(job.input, name);
  where.below = job.below;
  if (job.archived) name = job.member;
  OutputChoice choice = NameOutput(where, name, JobModeOf(settings), settings);
  job.output = std::move(choice.output);
  job.skipped = choice.skipped;
  job.problem = choice.problem;
}

}  // namespace romtrim
