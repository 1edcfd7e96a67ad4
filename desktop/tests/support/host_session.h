// A running hollyfern-testhost for the end-to-end tests: started on its own application-data
// folder, fed JSON lines as a test goes, its output collected line by line as it arrives.
// Knows nothing of the commands; the tests build and read the lines.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hollyfern::testing {

struct HostRun {
  int status = -1;                 // the exit status, or -1 when the host did not exit (killed)
  int signal = 0;                  // the signal that ended it, if one did
  std::vector<std::string> lines;  // standard output, line by line, as written
  std::string error_output;

  std::vector<nlohmann::json> parsed() const;
  // The answer line of the call with this id.
  nlohmann::json answer(int id) const;
  // The raw text of the answer line of the call with this id.
  std::string raw_answer(int id) const;
};

// One running host with `data_home` as XDG_DATA_HOME.
class HostSession {
 public:
  // `environment` adds NAME=VALUE entries; the test's own HOLLYFERN_TEST_ values never leak in.
  HostSession(const std::string& data_home, const std::vector<std::string>& options = {},
              const std::vector<std::string>& environment = {});
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  void send(const std::string& line);
  // Waits for the first line from `from` on that `match` accepts; null after `limit` or when
  // the host ended without writing one.
  nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& match,
                          std::size_t from = 0,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The answer of the call with this id; a failure of the test after `limit`.
  nlohmann::json answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // What the host has written so far.
  HostRun so_far();
  std::size_t line_count();
  // Ends the input and waits for the host to end.
  HostRun finish();
  // Ends the host with SIGKILL at once and waits for it; what it wrote before stays.
  HostRun kill();

 private:
  void read(int out, int err);
  HostRun reap();

  pid_t pid_ = -1;
  int input_ = -1;
  std::thread reader_;
  std::mutex mutex_;  // guards run_ and done_
  std::condition_variable arrived_;
  HostRun run_;
  bool done_ = false;
};

// Runs the host with `data_home` as XDG_DATA_HOME (and the command-line `options` and the
// NAME=VALUE `environment` entries) on the script and waits for it to end.
HostRun run_host(const std::string& data_home, const std::vector<std::string>& script,
                 const std::vector<std::string>& options = {},
                 const std::vector<std::string>& environment = {});

}  // namespace hollyfern::testing
