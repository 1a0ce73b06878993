// Idle OpenMP team threads wait passively: without this, libgomp spins
// between parallel regions, and on a four-core board every spinning core is
// a frame lost. The OpenMP runtime reads OMP_WAIT_POLICY once, from its own
// initialiser, and offers no call to change it afterwards. Nothing of the
// program runs before that initialiser except the executable's
// pre-initialisation functions, and a setenv there does not last: the C
// library's own initialiser, which runs after them, sets the environment
// back to the one the process was started with. So when the variable is
// not set, the program starts itself again at once with
// OMP_WAIT_POLICY=passive added (same process, same arguments; it costs one
// more load of the shared libraries). A value the user set is kept, and if
// the new start fails the program goes on with the runtime's default.
//
// A Ctrl-C during the second load would end the program by the signal's
// default action before its handler is installed again, so SIGINT is held
// (blocked) across the new start and let through once the program's own
// pre-initialisation (where the life cycle installs its handler) and the
// libraries' initialisers have run; a Ctrl-C that came meanwhile is then
// delivered. A mask the caller set is left as it was.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr char kSetting[] = "OMP_WAIT_POLICY=passive";
constexpr char kName[] = "OMP_WAIT_POLICY=";
// Set in the new start's environment when this start blocked SIGINT.
constexpr char kHeldName[] = "SUITE_SIGINT_HELD";
constexpr char kHeld[] = "SUITE_SIGINT_HELD=1";

void passive_wait_default(int, char **argv, char **envp) {
    size_t n = 0;
    for (; envp && envp[n]; ++n)
        if (std::strncmp(envp[n], kName, sizeof kName - 1) == 0) return;
    // The C library is not initialised yet: no allocation, only the stack
    // and the system call.
    char *env[n + 3];
    for (size_t i = 0; i < n; ++i)
        env[i] = envp[i];
    env[n] = const_cast<char *>(kSetting);
    env[n + 1] = nullptr;
    sigset_t sigint, before;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    bool held = false;
    if (sigprocmask(SIG_BLOCK, &sigint, &before) == 0 && !sigismember(&before, SIGINT)) {
        held = true;
        env[n + 1] = const_cast<char *>(kHeld);
        env[n + 2] = nullptr;
    }
    execve("/proc/self/exe", argv, env);
    if (held) sigprocmask(SIG_UNBLOCK, &sigint, nullptr);
}

// In the new start, after every pre-initialisation function and the shared
// libraries' initialisers: SIGINT goes through again.
__attribute__((constructor)) void release_held_sigint() {
    if (!std::getenv(kHeldName)) return;
    unsetenv(kHeldName);
    sigset_t sigint;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    sigprocmask(SIG_UNBLOCK, &sigint, nullptr);
}

} // namespace

__attribute__((section(".preinit_array"),
               used)) static void (*const suite_wait_policy)(int, char **, char **) = passive_wait_default;
