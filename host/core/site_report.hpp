// Save Report's request as both hosts take it: the five files' suffixes, the
// request's arguments, which names stay inside the folder chosen, and the
// failure texts the page shows. Writing the files is each host's own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/bridge.hpp"
#include "core/result.hpp"

namespace velmora {

struct SiteReportFile {
  std::string suffix;
  std::string text;
};

struct SiteReportRequest {
  std::string name;  // the name the save dialog proposes
  std::vector<SiteReportFile> files;
};

// The five files' suffixes, in the order they are written.
const std::vector<std::string>& site_report_suffixes();

// {name, files: [{suffix, text}...]}, each suffix one of
// site_report_suffixes(); anything else is a TypeError.
Result<SiteReportRequest> read_site_report_args(const Json& args);

// The TypeError for arguments that are not the request's shape at all.
Error site_report_args_error();

// Whether `name` stays inside its folder: not empty, no "..", no NUL and
// none of `separators` (the system's path separators and anything else
// that would make it name another place).
bool site_report_name_stays_inside(std::string_view name, std::string_view separators);

// The stem and every file name it makes must stay inside `folder`; the
// first that would not is a SecurityError naming it.
Result<void> check_site_report_names(const std::string& folder, const std::string& stem,
                                     const std::vector<SiteReportFile>& files, std::string_view separators);

// "Could not write {name}: {reason} ({folder})", saying that the files
// written before it stay when there are any.
Error site_report_write_failure(const std::string& name, const std::string& reason, const std::string& folder,
                                bool earlier_written);

}  // namespace velmora
