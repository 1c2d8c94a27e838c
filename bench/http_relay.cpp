// The relay, the stream and the page fetcher against curl on the same local server: a 200 MB
// chunked stream in 16 KiB chunks, a 30 MB answer, a 9 MB page, and a megabyte of "<script".

#include <cstdio>
#include <memory>

#include "../tests/support/fixture_server.hpp"
#include "bench_util.hpp"
#include "core/app_handle.hpp"
#include "documents/documents.hpp"
#include "documents/web_research.hpp"

namespace kavex::bench {
namespace {

// Counts what arrives; notes when the first message came.
class CountingChannel : public core::Channel {
 public:
  // Counts the length of the JSON messages, not of the data they carry. The time is stamped while
  // the count is still zero, so later messages leave it alone.
  bool send(std::string message_json) override {
    if (bytes_ == 0) first_ = std::chrono::steady_clock::now();
    bytes_ += message_json.size();
    return true;
  }
  std::size_t bytes_ = 0;
  std::chrono::steady_clock::time_point first_;
};

// curl's own time to the first byte, in milliseconds; throws unless it exits 0.
double run_curl(const std::string& url, bool no_buffer) {
  // The doubled braces are fmt's escape for the single ones curl expects. The body goes to
  // /dev/null, leaving only the figure on the pipe, and the quotes keep the shell from splitting
  // the command at an `&` in the URL.
  const std::string command =
      fmt::format("curl -s {} -o /dev/null -w '%{{time_starttransfer}}' '{}'", no_buffer ? "-N" : "", url);
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw BenchError("popen curl failed");
  // Zeroed and filled to at most 63 bytes, so atof always finds a terminator.
  char out[64] = {};
  const std::size_t n = std::fread(out, 1, sizeof out - 1, pipe);
  if (::pclose(pipe) != 0 || n == 0) throw BenchError("curl failed: " + url);
  // curl prints seconds: 0.0123 becomes 12.3 ms.
  return std::atof(out) * 1000.0;
}

database::HttpRequestInput get(const std::string& url) {
  return database::HttpRequestInput{url, "GET", {}, std::nullopt, 600'000};
}

void run() {
  testing::FixtureServer server(600);

  // 209715200 / 16384 makes 12,800 chunks.
  const std::string stream_url = server.url("/chunks?total=209715200&each=16384");
  // Overwritten by each run, so the line printed below shows the last run, not a median.
  double ours_first = 0, curl_first = 0;
  const double ours_stream = median_of_five([&] {
    // A new channel per run, because its first-message stamp depends on a count that starts at
    // zero.
    auto channel = std::make_shared<CountingChannel>();
    const auto start = std::chrono::steady_clock::now();
    expect(documents::http_stream_request(get(stream_url), channel), "http_stream_request");
    ours_first = std::chrono::duration<double, std::milli>(channel->first_ - start).count();
  });
  // Two clocks are at work: median_of_five times the whole child process, shell included, while
  // `curl_first` is curl's own time to the first byte.
  const double curl_stream = median_of_five([&] { curl_first = run_curl(stream_url, true); });
  report_ratio("http_stream_request 200MB in 16KiB chunks vs curl -N", ours_stream, curl_stream, 2.0);
  std::printf("  first chunk: ours %.2f ms, curl %.2f ms\n", ours_first, curl_first);

  const std::string big_url = server.url("/big?mb=30");
  const double ours_request = median_of_five([&] { expect(documents::http_request(get(big_url)), "http_request"); });
  const double curl_request = median_of_five([&] { run_curl(big_url, false); });
  report_ratio("http_request 30MB vs curl", ours_request, curl_request, 2.0);

  documents::ResearchOptions options;
  // The pages come from the local fixture server, hence the loopback setting; both page
  // measurements share these options.
  options.fetch_loopback = documents::LoopbackSeam::Allowed;
  const std::string page_url = server.url("/page/big?mb=9");
  const double ours_fetch =
      median_of_five([&] { expect(documents::fetch_url_with(page_url, false, options), "fetch_url"); });
  const double curl_fetch = median_of_five([&] { run_curl(page_url, false); });
  // The floor only downloads and discards the page.
  report_ratio("fetch_url 9MB page vs curl download", ours_fetch, curl_fetch, 3.0);

  const std::string scripts_url = server.url("/page/scripts?mb=1");
  const double ours_scripts =
      median_of_five([&] { expect(documents::fetch_url_with(scripts_url, false, options), "fetch_url"); });
  // Has no curl run beside it: the figure is held against a fixed goal of one second.
  report_absolute("fetch_url 1MB of unclosed <script", ours_scripts, 1000.0);
}

}  // namespace
}  // namespace kavex::bench

int main() { return kavex::bench::guarded_main(kavex::bench::run); }
