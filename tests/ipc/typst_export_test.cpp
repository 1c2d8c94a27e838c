// Typst rendering and export saving through the headless driver: the real engine behind the
// router, and the save dialog answered from the driver's input.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "ipc_driver.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Exercises Typst rendering and export saving through a driver process. Rendering tests send one
// request and read one answer, looking at the SVG or PDF it carries. Saving is a conversation: the
// request goes out, the driver prints a dialog request, the test sends the chosen path or null,
// and only then does the real answer arrive. These steps must keep that order, which is why the
// save tests use send, read_line and next_answer where the others use call.
std::string call(std::string_view cmd, const Json& args) { return Json{{"cmd", cmd}, {"args", args}}.dump(); }

Json parsed(const std::string& line) {
  auto json = Json::parse(line, nullptr, false);
  // A line that is not JSON is wrapped as a JSON string. It then has no "ok" or "err" key, and the
  // failed check prints the line itself.
  return json.is_discarded() ? Json(line) : json;
}

std::string save_request(const std::string& name, const std::string& extension, const std::string& data) {
  // The bytes travel as an array of numbers: "%P" becomes [37,80]. Converting to uint8_t first
  // keeps bytes above 127 from turning negative.
  return call("save_export_file", {{"data", Json(std::vector<std::uint8_t>(data.begin(), data.end()))},
                                   {"suggestedName", name},
                                   {"extension", extension}});
}

TEST(TypstThroughDriver, MathIsCachedAndDocumentsAreByteIdenticalPdfs) {
  TempDir home;
  IpcDriver driver(home.path());
  const Json first = parsed(driver.call(call("render_typst_math", {{"math", "x^2"}, {"displayMode", false}})));
  ASSERT_TRUE(first.contains("ok")) << first;
  const std::string svg = first["ok"];
  ASSERT_TRUE(svg.starts_with("<svg")) << svg.substr(0, 80);
  // The searched text is eight characters long, so the number starts right after it. The leading
  // space avoids attributes such as stroke-width, and stod stops at the unit after the digits.
  const auto width = std::stod(svg.substr(svg.find(" width=\"") + 8));
  EXPECT_LT(width, 40);
  const Json again = parsed(driver.call(call("render_typst_math", {{"math", "x^2"}, {"displayMode", false}})));
  EXPECT_EQ(again, first);
  const Json display = parsed(driver.call(call("render_typst_math", {{"math", "x^2"}, {"displayMode", true}})));
  ASSERT_TRUE(display.contains("ok")) << display;
  // The same formula must differ between inline and display mode, so a cached result may be reused
  // only for the mode it was made in.
  EXPECT_NE(display["ok"], first["ok"]);

  const std::string source =
      "#set page(width: 200pt, height: 100pt, margin: 0pt, fill: white)\n"
      "#set par(leading: 0.5em, spacing: 0.7em)\n"
      "#place(top + left, dx: 10pt, dy: 10pt, block(width: 100pt, height: 50pt, radius: 8pt, clip: true, "
      "fill: rgb(59, 130, 246, 20%))[#text(weight: \"bold\", \"Title\")])\n";
  const std::string pdf_line = driver.call(call("compile_typst_pdf", {{"source", source}}));
  const std::string pdf_again = driver.call(call("compile_typst_pdf", {{"source", source}}));
  // Equal lines mean equal PDFs byte for byte, which a time stamp or a random id in the file would
  // break.
  EXPECT_EQ(pdf_line, pdf_again);
  // A compact array of numbers, one per byte.
  ASSERT_TRUE(pdf_line.starts_with("{\"ok\":[37,80,68,70,45,")) << pdf_line.substr(0, 60);
  EXPECT_EQ(pdf_line.find(' '), std::string::npos);
  // Turns the numbers back into the file's bytes; 37,80,68,70,45 at the start is "%PDF-".
  std::string bytes;
  for (int b : parsed(pdf_line)["ok"]) bytes.push_back(char(b));
  EXPECT_EQ(bytes.find("CreationDate"), std::string::npos);

  // Each unfinished #let gives an error of its own, and the answer joins the two with a semicolon.
  const Json two = parsed(driver.call(call("compile_typst_pdf", {{"source", "#let\n#let"}})));
  EXPECT_EQ(two, Json({{"err", "expected pattern; expected pattern"}}));
  // Whether or not the machine has this file, the document must get "file not found", since a
  // source may not read from the host's disk.
  const Json hostname = parsed(driver.call(call("compile_typst_pdf", {{"source", "#read(\"/etc/hostname\")"}})));
  ASSERT_TRUE(hostname.contains("err")) << hostname;
  EXPECT_TRUE(std::string(hostname["err"]).starts_with("file not found (searched at ")) << hostname;
  // Importing a package has to end in an error answer for this request.
  const Json package = parsed(driver.call(call("compile_typst_pdf", {{"source", "#import \"@preview/x:0.1.0\": y"}})));
  ASSERT_TRUE(package.contains("err")) << package;
  EXPECT_TRUE(std::string(package["err"]).starts_with("failed to download package (")) << package;
}

TEST(TypstThroughDriver, ARunawayRenderHitsTheDeadlineAndTheNextOneWorks) {
  TempDir home;
  IpcDriver driver(home.path());
  // Every call has arguments of its own, so no memo answers for another: 2^40 calls.
  const std::string runaway =
      "#let f(n, s) = if n == 0 { 1 } else { f(n - 1, s + \"a\") + f(n - 1, s + \"b\") }\n#f(40, \"\")";
  // The test waits up to 30 seconds, well past the 10-second deadline, so the answer it gets is
  // the driver's own timeout and not the test giving up.
  const Json late = parsed(driver.call(call("render_typst_math", {{"math", "x$ " + runaway + " $y"}, {"displayMode", false}}),
                                       std::chrono::seconds(30)));
  EXPECT_EQ(late, Json({{"err", "Typst rendering timed out after 10s"}}));
  // Asked of the same process, so the abandoned render must not block or spoil the ones after it.
  const Json next = parsed(driver.call(call("render_typst_math", {{"math", "y^2"}, {"displayMode", false}})));
  ASSERT_TRUE(next.contains("ok")) << next;
  EXPECT_TRUE(std::string(next["ok"]).starts_with("<svg"));
}

TEST(SaveThroughDriver, TheDialogIsAskedForAndItsAnswerSaved) {
  TempDir home;
  TempDir out;
  IpcDriver driver(home.path());
  const fs::path target = out.path() / "notes.pdf";
  {
    std::ofstream old(target, std::ios::binary);
    // The old file is 1 MiB and the new one two bytes. Writing over it in place without truncating
    // would leave a long tail of the old bytes, which the comparison with "%P" would catch.
    old << std::string(1 << 20, 'o');
  }
  ASSERT_TRUE(driver.send(save_request("notes.pdf", "pdf", "%P")));
  // Until the dialog is answered this is the only line to come, so it has to be read before the
  // answer is sent.
  const auto asked = driver.read_line();
  ASSERT_TRUE(asked);
  EXPECT_EQ(*asked,
            R"({"dialog":"save","request":{"suggestedName":"notes.pdf","filters":[{"name":"pdf","extensions":["pdf"]}]}})");
  ASSERT_TRUE(driver.send(Json{{"dialog", "save"}, {"answer", target.string()}}.dump()));
  EXPECT_EQ(parsed(driver.next_answer()), Json({{"ok", target.string()}}));
  EXPECT_EQ(read_file(target), "%P");
  // The part file that the export goes through must be gone once the save has succeeded.
  for (const auto& entry : fs::directory_iterator(out.path())) {
    EXPECT_FALSE(entry.path().string().ends_with(".kavex-export-part")) << entry.path();
  }

  // Cancelled: null, nothing written.
  ASSERT_TRUE(driver.send(save_request("other.typ", "typ", "x")));
  ASSERT_TRUE(driver.read_line());
  ASSERT_TRUE(driver.send(R"({"dialog":"save","answer":null})"));
  EXPECT_EQ(driver.next_answer(), R"({"ok":null})");
  // The suggested name is only a proposal for the dialog and must not create a file by itself.
  EXPECT_FALSE(fs::exists(out.path() / "other.typ"));

  // The folder went away while the dialog was open.
  const fs::path gone = out.path() / "gone";
  fs::create_directory(gone);
  ASSERT_TRUE(driver.send(save_request("a.typ", "typ", "x")));
  ASSERT_TRUE(driver.read_line());
  // Removed after the dialog request was read and before the path is sent, so the driver meets a
  // folder that existed when the dialog opened.
  fs::remove(gone);
  ASSERT_TRUE(driver.send(Json{{"dialog", "save"}, {"answer", (gone / "a.typ").string()}}.dump()));
  EXPECT_EQ(parsed(driver.next_answer()), Json({{"err", "Folder does not exist: " + gone.string()}}));

  // A planted link as the part file: the victim keeps its bytes.
  const fs::path victim = out.path() / "victim";
  { std::ofstream(victim) << "victim bytes"; }
  // The link bears the name of the target plus the part suffix, exactly where the save puts its
  // temporary file. Opening that path and following the link would put "export" into the victim.
  fs::create_symlink(victim, out.path() / "linked.pdf.kavex-export-part");
  ASSERT_TRUE(driver.send(save_request("linked.pdf", "pdf", "export")));
  ASSERT_TRUE(driver.read_line());
  ASSERT_TRUE(driver.send(Json{{"dialog", "save"}, {"answer", (out.path() / "linked.pdf").string()}}.dump()));
  EXPECT_EQ(parsed(driver.next_answer()), Json({{"ok", (out.path() / "linked.pdf").string()}}));
  EXPECT_EQ(read_file(victim), "victim bytes");
  // The save still succeeds, so a leftover at the part path does not block an export.
  EXPECT_EQ(read_file(out.path() / "linked.pdf"), "export");

  // A number above 255 never reaches the dialog.
  EXPECT_EQ(driver.call(R"({"cmd":"save_export_file","args":{"data":[1,256],"suggestedName":"a","extension":"pdf"}})"),
            R"({"err":"invalid args `data` for command `save_export_file`: invalid value: integer `256`, expected u8"})");

  // The input ends while the dialog waits.
  ASSERT_TRUE(driver.send(save_request("last.pdf", "pdf", "x")));
  // Finishing ends the input while the dialog request is still unanswered and unread, so both that
  // line and the error answer are found in the remaining output. The driver treats this as a
  // normal end, with status 0.
  auto exit = driver.finish();
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_NE(exit.out.find(R"({"dialog":"save","request":)"), std::string::npos) << exit.out;
  EXPECT_NE(exit.out.find(R"({"err":"The save dialog closed unexpectedly"})"), std::string::npos) << exit.out;
}

}  // namespace
}  // namespace kavex::testing
