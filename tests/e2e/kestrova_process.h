// Runs the kestrova binary as a user would, capturing what it prints.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kestrova::testing {

struct Outcome {
  int status = -1;                     // exit status, or 128 + signal
  std::string out;                     // standard output
  std::vector<std::string> err_writes; // standard error, one entry per write call
  std::string err() const;             // standard error joined
};

struct Launch {
  std::vector<std::string> args;                // after the program name
  std::map<std::string, std::string> env;       // added to (or replacing in) ours
  std::filesystem::path cwd;                    // empty: ours
};

// Starts the built kestrova with standard error on a packet socket, so
// every write call arrives as one record. The caller finishes with `finish`.
class KestrovaProcess {
 public:
  explicit KestrovaProcess(const Launch& launch);
  ~KestrovaProcess();
  KestrovaProcess(const KestrovaProcess&) = delete;
  KestrovaProcess& operator=(const KestrovaProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Blocks until some standard error write contains `text`; false at EOF or
  // after `seconds`.
  bool wait_for_err(const std::string& text, int seconds = 30);
  Outcome finish();
  // Standard error received so far.
  std::string err_so_far() const { return outcome_.err(); }

 private:
  void drain(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool err_open_ = true;
  Outcome outcome_;
};

// The pid of the fake node a running kestrova launched, read from the fake's
// record in the data directory its "spawning" line names; -1 if not found.
pid_t fake_node_pid(const std::string& err_text);

// Waits up to 3 s for `pid` to be gone (or a zombie).
bool process_gone(pid_t pid);

// Runs kestrova to completion.
Outcome run_kestrova(const Launch& launch);

}  // namespace kestrova::testing
