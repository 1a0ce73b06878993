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
#include <cstring>
#include <unistd.h>

namespace {

constexpr char kSetting[] = "OMP_WAIT_POLICY=passive";
constexpr char kName[] = "OMP_WAIT_POLICY=";

void passive_wait_default(int, char **argv, char **envp) {
    size_t n = 0;
    for (; envp && envp[n]; ++n)
        if (std::strncmp(envp[n], kName, sizeof kName - 1) == 0)
            return;
    // The C library is not initialised yet: no allocation, only the stack
    // and the system call.
    char *env[n + 2];
    for (size_t i = 0; i < n; ++i)
        env[i] = envp[i];
    env[n] = const_cast<char *>(kSetting);
    env[n + 1] = nullptr;
    execve("/proc/self/exe", argv, env);
}

} // namespace

__attribute__((section(".preinit_array"), used)) static void (*const suite_wait_policy)(int, char **, char **) =
    passive_wait_default;
