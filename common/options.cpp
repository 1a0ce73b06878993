/*
 * Separates option arguments from positional ones in place and formats the help text for them.
 * take_options() walks argv once, moves the positional arguments down and looks each option up in
 * the caller's table before storing it. The first bad option or a help request ends the walk at
 * once, and argc is shortened only when the whole walk succeeds.
 */
#include "options.h"

#include <cstring>

#include "say.h"

std::string Options::value(const std::string &name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

namespace {

const OptionDef *find(const std::vector<OptionDef> &known, const std::string &name) {
    for (const OptionDef &o : known)
        if (name == o.name) return &o;
    return nullptr;
}

} // namespace

std::optional<int> take_options(int &argc, char **argv, const std::vector<OptionDef> &known, Options &out,
                                const std::function<void()> *print_help) {
    int kept = argc > 0 ? 1 : 0; // argv[0] is the program
    bool options_done = false;
    for (int i = kept; i < argc; ++i) {
        const char *a = argv[i];
        if (options_done || std::strncmp(a, "--", 2) != 0) {
            // kept never passes i, so this overwrites only slots already read.
            argv[kept++] = argv[i];
            continue;
        }
        if (a[2] == '\0') { // "--": the rest is positional
            options_done = true;
            continue;
        }
        std::string body(a + 2);
        std::string name = body, value;
        bool inline_value = false;
        // Only the first '=' splits, so "--name=a=b" gives the value "a=b", and "--name=" gives an
        // empty value that counts as given.
        if (auto eq = body.find('='); eq != std::string::npos) {
            name = body.substr(0, eq);
            value = body.substr(eq + 1);
            inline_value = true;
        }
        if (name == "help" && !inline_value) {
            if (print_help && *print_help)
                (*print_help)();
            else
                print_option_help(known);
            return 0;
        }
        const OptionDef *def = find(known, name);
        if (!def) {
            say("unknown option --%s\n", name.c_str());
            return 2;
        }
        if (def->value) {
            if (!inline_value) {
                if (i + 1 >= argc) {
                    say("option --%s needs a value (%s)\n", name.c_str(), def->value);
                    return 2;
                }
                // The next argument is taken whatever it looks like, even one that starts with
                // "--".
                value = argv[++i];
            }
        } else if (inline_value) {
            say("option --%s takes no value\n", name.c_str());
            return 2;
        }
        // A repeated option keeps its last value.
        out.set(name, value);
    }
    argc = kept;
    argv[argc] = nullptr;
    return std::nullopt;
}

void print_option_help(const std::vector<OptionDef> &known) {
    if (known.empty()) return;
    sayln("Options:");
    for (const OptionDef &o : known) {
        std::string left = std::string("  --") + o.name;
        if (o.value) left += std::string(" ") + o.value;
        if (left.size() < 24)
            left.resize(24, ' ');
        else
            left += "  ";
        say("%s%s\n", left.c_str(), o.help ? o.help : "");
    }
    say("  --help                print this summary\n");
}
