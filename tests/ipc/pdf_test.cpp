// The PDF commands through the driver, on the fixture script's files in a workspace's vault.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc_driver.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

using Json = nlohmann::ordered_json;

// Drives the PDF annotation and text commands in a separate driver process and compares the answer
// lines with expected JSON. The fixture writes the same sample files inside and outside the vault
// and registers only the vault as a workspace, so the tests can tell an unreadable file from a
// refused path. Requests built here go out through the driver's call, and what the process leaves
// behind, its exit status, error text and peak memory, is read after finish. The database must
// exist before the workspace row is inserted, and the row before the driver under test starts.
std::string request(std::string_view cmd, const std::filesystem::path& path) {
  return Json{{"cmd", cmd}, {"args", {{"path", path.string()}}}}.dump();
}

class PdfThroughDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    write_pdf_fixtures(vault_);
    write_pdf_fixtures(home_ / "outside");
    {
      // A driver that gets no requests still creates the database, so this run supplies the tables
      // for the insert below. It has ended before the row is written from outside.
      IpcDriver first(home_.path());
      auto exit = first.finish();
      // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
      // half-made home.
      ASSERT_EQ(exit.status, 0) << exit.err;
    }
    exec_sql(home_ / "app.kavex.desktop/kavex.db",
             "INSERT INTO workspaces (id, name, vault_path, created_at, updated_at) VALUES ('w1', 'Papers', '" +
                 vault_.string() + "', 1, 1)");
    driver_.emplace(home_.path());
  }

  TempDir home_;
  // Built from home_, so it must stay declared after it: members are initialised in declaration
  // order.
  std::filesystem::path vault_ = home_ / "vault";
  // Optional because the driver can start only once SetUp has added the workspace row. Declared
  // last, it is destroyed before the folder it works in.
  std::optional<IpcDriver> driver_;
};

TEST_F(PdfThroughDriver, AnnotationsAndTextOfTheTwoPageDocument) {
  EXPECT_EQ(driver_->call(request("extract_pdf_annotations", vault_ / "two_page.pdf")),
            R"({"ok":[)"
            R"({"annotation_type":"highlight","content":"Important","comment":"my note","page":1,)"
            R"("color":"#ff7f00","created_at":"D:20240102030405+01'00'","author":"Käte "},)"
            R"({"annotation_type":"underline","content":"A whole sentence.","comment":"A whole sentence.","page":1,)"
            R"("color":"#ff00fe","created_at":null,"author":null},)"
            R"({"annotation_type":"strikeout","content":"","comment":null,"page":2,"color":null,)"
            R"("created_at":null,"author":null},)"
            R"({"annotation_type":"squiggly","content":"","comment":null,"page":2,"color":"#0000ff",)"
            R"("created_at":null,"author":null}]})");
  const Json text = Json::parse(driver_->call(request("extract_pdf_text", vault_ / "two_page.pdf")));
  ASSERT_TRUE(text.contains("ok")) << text.dump();
  // Only the presence and order of the two phrases are checked, so spacing and page separators may
  // differ without failing this test.
  const std::string page_text = text["ok"];
  const auto one = page_text.find("Hello Kavex page one"), two = page_text.find("Second page text");
  ASSERT_NE(one, std::string::npos) << page_text;
  ASSERT_NE(two, std::string::npos) << page_text;
  EXPECT_LT(one, two);
}

TEST_F(PdfThroughDriver, RefusalsAndFilesThatAreNoPdf) {
  // Both commands meet the same three situations, each with its own wording. The outside
  // two_page.pdf comes from the same fixture script as the vault's readable copy, so its refusal
  // is about the path and not the contents.
  const struct {
    std::string cmd;
    std::filesystem::path path;
    std::string answer;
  } cases[] = {
      {"extract_pdf_text", vault_ / "x.pdf", R"({"err":"PDF extraction failed: not a readable PDF document"})"},
      {"extract_pdf_annotations", vault_ / "x.pdf",
       Json{{"err", "Failed to load PDF: " + (vault_ / "x.pdf").string() +
                        ": unable to find trailer dictionary while recovering damaged file"}}
           .dump()},
      {"extract_pdf_text", vault_ / "y.pdf", R"({"err":"Failed to read PDF: not a regular file"})"},
      {"extract_pdf_annotations", vault_ / "y.pdf", R"({"err":"Failed to load PDF: not a regular file"})"},
      {"extract_pdf_text", home_ / "outside/two_page.pdf",
       R"({"err":"Access denied: path is not within any workspace vault"})"},
      {"extract_pdf_annotations", home_ / "outside/two_page.pdf",
       R"({"err":"Access denied: path is not within any workspace vault"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.path.string());
    // A FIFO nobody writes to answers at once: the open does not wait for a writer.
    EXPECT_EQ(driver_->call(request(c.cmd, c.path), std::chrono::milliseconds(5'000)), c.answer);
  }
}

// Two attacks at full size, with the program's own limits: qpdf's recursive walk of a page tree
// 30,000 deep crashed the driver, and one page listed 10^6 times took it to 4.4 GB for nearly a
// minute. Each runs in a driver of its own, whose peak memory counts the PDF reader's.
TEST_F(PdfThroughDriver, ADeepPageTreeAndAPageListedAMillionTimes) {
  // The fixture's driver is ended first, so each case below has the home folder to itself.
  driver_->finish();
  run_pdf_fixtures({"deep_tree", (vault_ / "deep_tree.pdf").string(), "30000"});
  run_pdf_fixtures({"listed_page", (vault_ / "listed.pdf").string(), "1000000"});
  const struct {
    std::string cmd, file, answer;
  } cases[] = {
      {"extract_pdf_annotations", "deep_tree.pdf",
       R"({"ok":[{"annotation_type":"highlight","content":"found","comment":"found","page":1,)"
       R"("color":null,"created_at":null,"author":null}]})"},
      {"extract_pdf_text", "deep_tree.pdf", R"({"ok":"Deep page\n\f"})"},
      {"extract_pdf_annotations", "listed.pdf", R"({"err":"PDF reading stopped: the file has more than 100000 pages"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.file);
    IpcDriver driver(home_.path());
    EXPECT_EQ(driver.call(request(c.cmd, vault_ / c.file), std::chrono::milliseconds(60'000)), c.answer);
    const auto exit = driver.finish();
    EXPECT_EQ(exit.status, 0) << exit.err;
    // 256 shifted left by 20 is 268,435,456 bytes, or 256 MiB. The peak is known only once the
    // process has finished.
    EXPECT_LT(exit.peak_rss_bytes, std::uint64_t{256} << 20);
  }
}

TEST_F(PdfThroughDriver, DamagedFilesLeaveNothingOnStandardError) {
  for (const char* file : {"garbage.pdf", "truncated.pdf", "dangling.pdf", "annots_not_array.pdf", "encrypted.pdf"}) {
    SCOPED_TRACE(file);
    // Either an ok or an err answer passes here; what counts is that the driver survives the file
    // and replies.
    EXPECT_NE(driver_->call(request("extract_pdf_text", vault_ / file)), "<no answer>");
    EXPECT_NE(driver_->call(request("extract_pdf_annotations", vault_ / file)), "<no answer>");
  }
  // One driver takes all ten requests, so the error text read here covers the five files together
  // and a crash on one would show in those after it.
  auto exit = driver_->finish();
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.err, "");
}

}  // namespace
}  // namespace kavex::testing
