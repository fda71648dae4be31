#include "core/site_report.hpp"

#include <algorithm>

namespace velmora {

const std::vector<std::string>& site_report_suffixes() {
  static const std::vector<std::string> suffixes = {".html", "-summary.json", "-epochs.csv", "-signals.csv",
                                                    "-track.gpx"};
  return suffixes;
}

Error site_report_args_error() {
  return {"TypeError", "invalid args for command `save_site_report`: expected {name, files: [{suffix, text}]}"};
}

Result<SiteReportRequest> read_site_report_args(const Json& args) {
  if (!args.is_object()) return site_report_args_error();
  const auto name = args.find("name");
  const auto files = args.find("files");
  if (name == args.end() || !name->is_string() || files == args.end() || !files->is_array())
    return site_report_args_error();
  SiteReportRequest request{name->get<std::string>(), {}};
  const auto& known = site_report_suffixes();
  for (const Json& file : *files) {
    if (!file.is_object()) return site_report_args_error();
    const auto suffix = file.find("suffix");
    const auto text = file.find("text");
    if (suffix == file.end() || !suffix->is_string() || text == file.end() || !text->is_string())
      return site_report_args_error();
    const std::string& s = suffix->get_ref<const std::string&>();
    if (std::find(known.begin(), known.end(), s) == known.end())
      return Error{"TypeError", "`" + s + "` is no file of a site report"};
    request.files.push_back({s, text->get<std::string>()});
  }
  return request;
}

bool site_report_name_stays_inside(std::string_view name, std::string_view separators) {
  return !name.empty() && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name.find_first_of(separators) == std::string_view::npos &&
         name != ".";
}

Result<void> check_site_report_names(const std::string& folder, const std::string& stem,
                                     const std::vector<SiteReportFile>& files, std::string_view separators) {
  if (!site_report_name_stays_inside(stem, separators))
    return Error{"SecurityError", "The report's name \"" + stem + "\" would leave its folder (" + folder + ")"};
  for (const auto& file : files) {
    const std::string name = stem + file.suffix;
    if (!site_report_name_stays_inside(name, separators))
      return Error{"SecurityError", "The file name \"" + name + "\" would leave its folder (" + folder + ")"};
  }
  return {};
}

Error site_report_write_failure(const std::string& name, const std::string& reason, const std::string& folder,
                                bool earlier_written) {
  std::string message = "Could not write " + name + ": " + reason + " (" + folder + ")";
  if (earlier_written) message += "; the files written before it stay";
  return {"OperationError", message};
}

}  // namespace velmora
