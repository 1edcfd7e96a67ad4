/*
 * Starts the test host as a child process with pipes for its three standard streams and exchanges
 * lines with it. A reader thread owns the output pipes: it cuts standard output into lines, stores
 * them in run_ and wakes waiting callers, which share run_ and done_ with it under mutex_. Ending
 * a session closes the input, joins the reader and only then collects the exit status, so the
 * returned run holds all the stored output.
 */
#include "support/host_session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hollyfern::testing {

using nlohmann::json;

std::vector<json> HostRun::parsed() const {
  std::vector<json> out;
  for (const auto& line : lines)
    out.push_back(json::parse(line));
  return out;
}

json HostRun::answer(int id) const {
  for (const auto& line : parsed()) {
    if (line.contains("id") && line["id"] == id) return line;
  }
  ADD_FAILURE() << "no answer for call " << id;
  return json();
}

std::string HostRun::raw_answer(int id) const {
  // The comma ends the number: for id 7 the prefix is {"id":7, and so does not match the line of
  // call 71. Only lines with "id" as their first key and no blanks are found.
  const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
  for (const auto& line : lines) {
    if (line.starts_with(prefix)) return line;
  }
  return {};
}

HostSession::HostSession(const std::string& data_home, const std::vector<std::string>& options,
                         const std::vector<std::string>& environment) {
  // A line sent to a host that was killed must not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> entries;
  for (char** at = environ; *at; ++at) {
    std::string entry = *at;
    // Dropped here and added below, so the host sees one XDG_DATA_HOME. HOLLYFERN_TEST_ entries
    // passed in `environment` come after this filter and do reach the host.
    if (!entry.starts_with("XDG_DATA_HOME=") && !entry.starts_with("HOLLYFERN_TEST_")) {
      entries.push_back(entry);
    }
  }
  entries.push_back("XDG_DATA_HOME=" + data_home);
  entries.insert(entries.end(), environment.begin(), environment.end());
  // These pointers lead into the strings of `entries`, which must stay unchanged until posix_spawn
  // returns.
  std::vector<char*> envp;
  for (auto& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // The child must not keep in[1]: holding a write end of its own input, it would never see that
  // input end.
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<std::string> arguments = {HOLLYFERN_TESTHOST};
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  EXPECT_EQ(posix_spawn(&pid_, HOLLYFERN_TESTHOST, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With out[1] or err[1] still open here, the reader would never see the end of the host's
  // output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  input_ = in[1];
  reader_ = std::thread([this, out = out[0], err = err[0]] { read(out, err); });
}

HostSession::~HostSession() {
  if (pid_ > 0) finish();
}

void HostSession::send(const std::string& line) {
  const std::string text = line + "\n";
  // A host killed meanwhile reads no more: its pipe is closed, which is no test failure.
  const ssize_t written = write(input_, text.data(), text.size());
  // A failed write is let pass, but a partly written line fails the test.
  if (written >= 0) {
    EXPECT_EQ(written, static_cast<ssize_t>(text.size()));
  }
}

json HostSession::wait_for(const std::function<bool(const json&)>& match, std::size_t from,
                           std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  json found;
  // Each wake scans again from `from`, with mutex_ held. `match` must therefore not call so_far()
  // or line_count(), which would deadlock.
  arrived_.wait_for(lock, limit, [&] {
    for (std::size_t i = from; i < run_.lines.size(); ++i) {
      json line = json::parse(run_.lines[i]);
      if (match(line)) {
        found = std::move(line);
        return true;
      }
    }
    // Once the output has ended no line can come, so the wait stops early and `found` stays null.
    return done_;
  });
  return found;
}

json HostSession::answer(int id, std::chrono::milliseconds limit) {
  json line = wait_for([id](const json& l) { return l.contains("id") && l["id"] == id; }, 0, limit);
  EXPECT_FALSE(line.is_null()) << "no answer for call " << id;
  return line;
}

HostRun HostSession::so_far() {
  std::lock_guard lock(mutex_);
  return run_;
}

std::size_t HostSession::line_count() {
  std::lock_guard lock(mutex_);
  return run_.lines.size();
}

HostRun HostSession::finish() {
  if (input_ >= 0) close(input_);
  input_ = -1;
  return reap();
}

HostRun HostSession::kill() {
  ::kill(pid_, SIGKILL);
  return finish();
}

HostRun HostSession::reap() {
  // Returns once both output pipes have ended, so no later line can be missing from the result.
  reader_.join();
  int status = 0;
  waitpid(pid_, &status, 0);
  // Keeps the destructor from finishing a second time.
  pid_ = -1;
  std::lock_guard lock(mutex_);
  // Exit code 3 gives status 3 and signal 0; a SIGKILL gives status -1 and signal 9.
  run_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run_;
}

void HostSession::read(int out, int err) {
  // Holds a line's start until its newline comes: after {"a":1}\n{"b the first line is stored and
  // {"b waits. A last piece without a newline never becomes a line.
  std::string pending;
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (auto& p : fds) {
      if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(p.fd);
        // poll skips negative descriptors, so the other stream is read on alone.
        p.fd = -1;
        --open_fds;
        continue;
      }
      std::lock_guard lock(mutex_);
      if (p.fd == err) {
        run_.error_output.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        run_.lines.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
      arrived_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  done_ = true;
  arrived_.notify_all();
}

HostRun run_host(const std::string& data_home, const std::vector<std::string>& script,
                 const std::vector<std::string>& options,
                 const std::vector<std::string>& environment) {
  HostSession host(data_home, options, environment);
  for (const auto& line : script)
    host.send(line);
  // The whole script is sent without waiting for answers; the reader drains the output meanwhile,
  // so the host does not stall on a full pipe.
  return host.finish();
}

}  // namespace hollyfern::testing
