#include "plan.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "vamu/rom_trim.h"

namespace fs = std::filesystem;

namespace {

bool EndsWithRomExtension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".nds" || tail == ".ids";
}

// A spelling of a path that two spellings of one place share: absolute,
// with links in the existing part followed (and without case on Windows).
std::string PathKey(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(fs::u8path(path), ec), ec);
  if (ec) p = fs::absolute(fs::u8path(path), ec).lexically_normal();
  std::string key = p.u8string();
#ifdef _WIN32
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
  return key;
}

// The files of folder `input` for the walk (-R): every .nds and .ids file in
// it, sorted; links to folders inside are not followed. A folder that does
// not read becomes a failed job of its own.
void WalkFolder(const std::string& input, const Settings& settings, std::vector<Job>& jobs) {
  std::error_code ec;
  std::vector<std::string> found;
  fs::recursive_directory_iterator it(fs::u8path(input), fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    const std::string name = it->path().generic_u8string();
    if (EndsWithRomExtension(name) && it->is_regular_file(fileEc)) found.push_back(name);
  }
  if (ec) {
    Job job;
    job.input = input;
    job.problem = PlanProblem::FolderUnreadable;
    job.systemError = ec.value();
    jobs.push_back(std::move(job));
  }
  std::sort(found.begin(), found.end());
  for (std::string& name : found) {
    if (settings.restore && !vamu::DeriveRestoredName(name)) continue;  // not a trimmed copy
    Job one;
    one.input = std::move(name);
    jobs.push_back(std::move(one));
  }
}

std::vector<Job> Inputs(const Settings& settings) {
  std::vector<Job> jobs;
  for (const std::string& input : settings.inputs) {
    std::error_code ec;
    if (!IsBlank(input) && fs::is_directory(fs::u8path(input), ec)) {
      if (settings.recursive) {
        WalkFolder(input, settings, jobs);
        continue;
      }
      Job job;
      job.input = input;
      job.problem = PlanProblem::IsFolder;
      job.systemError = EISDIR;
      jobs.push_back(std::move(job));
      continue;
    }
    Job job;
    job.input = input;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Where one INPUT goes, by the options and the default naming.
void ChooseOutput(const Settings& settings, Job& job) {
  const std::string& input = job.input;
  if (IsBlank(input)) {
    job.problem = PlanProblem::EmptyPath;
  } else if (settings.info || settings.verify) {
    job.output.clear();
  } else if (settings.inPlace) {
    job.output = input;
  } else if (settings.output) {
    job.output = *settings.output;
  } else if (!settings.restore && vamu::DeriveRestoredName(input)) {
    job.skipped = true;  // a trimmed copy already: no Game_trim_trim.nds
  } else if (std::optional<std::string> proposal =
                 settings.restore ? vamu::DeriveRestoredName(input) : vamu::DeriveTrimmedName(input)) {
    job.output = *proposal;
  } else {
    job.problem = PlanProblem::NoOutputName;
  }
}

// Whether job k's existing output is the same file as another INPUT under
// a name of its own (a hard link).
bool NamesAnotherInput(const std::vector<Job>& jobs, std::size_t k) {
  std::error_code ec;
  const fs::path out = fs::u8path(jobs[k].output);
  if (!fs::is_regular_file(out, ec)) return false;
  const std::uintmax_t size = fs::file_size(out, ec);
  if (ec || fs::hard_link_count(out, ec) < 2 || ec) return false;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (j == k || jobs[j].problem != PlanProblem::None) continue;
    const fs::path in = fs::u8path(jobs[j].input);
    if (fs::file_size(in, ec) == size && !ec && fs::equivalent(out, in, ec) && !ec &&
        !fs::equivalent(out, fs::u8path(jobs[k].input), ec))
      return true;
  }
  return false;
}

// Outputs that two INPUTs write, or that are another INPUT: neither is
// written.
void ForbidCollisions(std::vector<Job>& jobs) {
  std::vector<std::string> inputKeys, outputKeys;
  std::unordered_map<std::string, std::size_t> firstWriter, inputAt;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    const bool usable = jobs[k].problem == PlanProblem::None;
    inputKeys.push_back(usable ? PathKey(jobs[k].input) : std::string());
    outputKeys.push_back(jobs[k].Planned() ? PathKey(jobs[k].output) : std::string());
    if (!inputKeys[k].empty()) inputAt.emplace(inputKeys[k], k);
  }
  std::vector<Job> found(jobs.size());  // the problems, kept apart until all are known
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (outputKeys[k].empty()) continue;
    auto [it, fresh] = firstWriter.emplace(outputKeys[k], k);
    if (fresh) continue;
    const std::size_t first = it->second;
    found[k].problem = PlanProblem::SharedOutput;
    found[k].other = jobs[first].input;
    if (found[first].problem == PlanProblem::None) {
      found[first].problem = PlanProblem::SharedOutput;
      found[first].other = jobs[k].input;
    }
  }
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (outputKeys[k].empty() || found[k].problem != PlanProblem::None) continue;
    auto named = inputAt.find(outputKeys[k]);
    bool another = named != inputAt.end() && inputKeys[named->second] != inputKeys[k];
    if (!another && named == inputAt.end()) another = NamesAnotherInput(jobs, k);
    if (another) found[k].problem = PlanProblem::OutputIsInput;
  }
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (found[k].problem == PlanProblem::None) continue;
    jobs[k].problem = found[k].problem;
    jobs[k].other = found[k].other;
  }
}

}  // namespace

std::vector<Job> PlanJobs(const Settings& settings) {
  std::vector<Job> jobs = Inputs(settings);
  for (Job& job : jobs)
    if (job.problem == PlanProblem::None) ChooseOutput(settings, job);
  if (jobs.size() >= 2 && !settings.info && !settings.verify) ForbidCollisions(jobs);
  return jobs;
}
