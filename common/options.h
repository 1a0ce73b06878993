// Command-line options beside the positional arguments: any argument that
// begins with "--" is an option wherever it stands, and is taken out of argv
// before the positional arguments are counted. "--name value" and
// "--name=value" are the same for an option that takes a value.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct OptionDef {
    const char *name;  // without the leading "--", e.g. "fits"
    const char *value; // metavariable for the usage text ("X,Y,W,H"), null for a flag
    const char *help;  // one line for the usage text
};

class Options {
  public:
    bool has(const std::string &name) const { return values_.count(name) != 0; }
    // The value of an option that takes one ("" for a flag or an absent option).
    std::string value(const std::string &name) const;
    void set(const std::string &name, const std::string &value) { values_[name] = value; }
    void clear() { values_.clear(); }

  private:
    std::map<std::string, std::string> values_;
};

// Removes every "--" argument from argv (argc shrinks, argv[argc] stays
// null, the positional order is kept) into out. Returns nothing to go on,
// or the exit status to end with:
//   2 for an option not in known, or one that needs a value and has none
//     (one line naming it: "unknown option --x", "option --x needs a value");
//   0 for --help, after print_help() has printed the summary.
// A lone "--" ends the options: the arguments after it stay positional.
std::optional<int> take_options(int &argc, char **argv, const std::vector<OptionDef> &known, Options &out,
                                const std::function<void()> *print_help = nullptr);

// The usage lines of the options, one "  --name VALUE  help" a line, for a
// program's usage text after the usage line.
void print_option_help(const std::vector<OptionDef> &known);
