// Save Report's request as both hosts read it, and the names each host lets
// stay inside the folder chosen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/site_report.hpp"

namespace velmora {
namespace {

TEST(SiteReport, TheRequestIsReadWithItsFilesInOrder) {
  const Json args = {{"name", "site-20261218-045150.html"},
                     {"files", Json::array({Json{{"suffix", "-track.gpx"}, {"text", "<gpx/>"}},
                                            Json{{"suffix", ".html"}, {"text", "<p>"}}})}};
  // The cast to bool is asserted, since the lines below dereference the result and a refused
  // request holds no value to read.
  auto request = read_site_report_args(args);
  ASSERT_TRUE(request) << request.error().message;
  EXPECT_EQ(request->name, "site-20261218-045150.html");
  // The count is asserted before [0] and [1] are indexed. The order counts too: the track was
  // given first and must come out first.
  ASSERT_EQ(request->files.size(), 2u);
  EXPECT_EQ(request->files[0].suffix, "-track.gpx");
  EXPECT_EQ(request->files[0].text, "<gpx/>");
  EXPECT_EQ(request->files[1].suffix, ".html");
}

TEST(SiteReport, ArgumentsOfAnotherShapeAreRefused) {
  // Seven of the eight rows share this one error. The last row has the right shape but an unlisted
  // suffix, so it gets a message of its own that names the suffix.
  const Error shape = site_report_args_error();
  struct Row {
    const char* name;
    Json args;
    Error error;
  } rows[] = {
      {"not an object", Json::array(), shape},
      {"no name", {{"files", Json::array()}}, shape},
      {"a name that is no text", {{"name", 5}, {"files", Json::array()}}, shape},
      {"files that are no list", {{"name", "a.html"}, {"files", "a"}}, shape},
      {"a file that is no object", {{"name", "a.html"}, {"files", Json::array({"a"})}}, shape},
      {"a file without text", {{"name", "a.html"}, {"files", Json::array({Json{{"suffix", ".html"}}})}}, shape},
      {"a text that is no text",
       {{"name", "a.html"}, {"files", Json::array({Json{{"suffix", ".html"}, {"text", 1}}})}},
       shape},
      {"a suffix of no report file",
       {{"name", "a.html"}, {"files", Json::array({Json{{"suffix", ".exe"}, {"text", ""}}})}},
       {"TypeError", "`.exe` is no file of a site report"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto request = read_site_report_args(row.args);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), row.error);
  }
}

TEST(SiteReport, NamesStayInsideTheFolderByEachSystemsSeparators) {
  struct Row {
    // A std::string with an explicit length keeps the NUL row whole: a plain literal would end at
    // "a", a name that is allowed.
    std::string name;
    bool on_linux;    // separators "/"
    bool on_windows;  // separators "\", "/" and ":"
  } rows[] = {
      {"site-20261218-045150.html", true, true},
      {"Roof Test.html", true, true},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"a..b", false, false},
      {"../x", false, false},
      {"sub/x", false, false},
      {"sub\\x", true, false},
      {"C:x", true, false},
      {"x:stream", true, false},
      {std::string("a\0b", 3), false, false},
  };
  // The separators are an argument, so both systems' rules run on one machine: "C:x" passes with
  // "/" alone and fails once ":" counts as a separator.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(site_report_name_stays_inside(row.name, "/"), row.on_linux);
    EXPECT_EQ(site_report_name_stays_inside(row.name, "\\/:"), row.on_windows);
  }
  // Every file name is checked, not only the stem.
  auto bad = check_site_report_names("/reports", "x", {{".html", ""}, {"/../y", ""}}, "/");
  // The first name, "x.html", is fine. The second is "x" + "/../y" = "x/../y", so a check that
  // ended after the first file would wrongly succeed here.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (Error{"SecurityError", "The file name \"x/../y\" would leave its folder (/reports)"}));
  EXPECT_TRUE(check_site_report_names("/reports", "x", {{".html", ""}, {"-track.gpx", ""}}, "/"));
}

}  // namespace
}  // namespace velmora
