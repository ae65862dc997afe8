// Runs a piece of a test in a child process with little room left in its
// address space, so that the system refuses threads and memory there.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

// The sanitizers' runtimes cannot run in such a child (g++ and clang name
// them differently).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define UNDER_SANITIZER 1
#endif
#endif
#ifndef UNDER_SANITIZER
#define UNDER_SANITIZER 0
#endif

// Runs `body` in a child whose address space may grow by `room` bytes
// beyond what it holds at the start, and returns the child's exit status
// (body's value; 3 when the limit could not be set), or minus the signal
// that ended it.
inline int in_small_address_space(long room, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1000;
  if (child == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                         static_cast<rlim_t>(room);
    const rlimit l{limit, limit};
    if (pages <= 0 || ::setrlimit(RLIMIT_AS, &l) != 0) ::_exit(3);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}
