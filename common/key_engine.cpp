/*
 * Turns a key code into an action by walking a family's key table. press_key reads the status
 * once, asks answers about each rule and hands the matching ones to run, which works through the
 * pointers in KeyTarget and KeyContext; step keys go on through run_step to the rule of the
 * selected mode. key_help builds the help text from the same table.
 */
#include "key_engine.h"

#include <cassert>

#include "keys.h"
#include "lifecycle.h"
#include "say.h"

namespace {

// Also leaves the signed amount in step for run to use. The sign splits the ten step keys between
// two rules: 'u' gives 10 and suits StepUp, 'j' gives -10 and suits StepDown.
bool answers(const KeyRule &rule, int code, int k, int *step) {
    switch (rule.does) {
    case KeyDoes::StepUp:
        return step_of_key(code, step) && *step > 0;
    case KeyDoes::StepDown:
        return step_of_key(code, step) && *step < 0;
    case KeyDoes::Window:
        // Tests the raw k, so arrows answer with modifiers held even in a table that compares
        // whole codes.
        return is_window_key(k);
    default:
        return rule.key == code;
    }
}

void run_step(const KeyTable &table, KeyTarget &t, const KeyContext *ctx, int step) {
    // The first rule for the selected mode wins; with no mode pointer or no rule for the mode, the
    // key does nothing.
    for (const StepRule &r : table.steps)
        if (t.mode && *t.mode == r.mode) {
            assert(ctx);
            r.step(*ctx, t, step);
            return;
        }
}

KeyAction run(const KeyTable &table, const KeyRule &rule, KeyTarget &t, const KeyContext *ctx, int k,
              int step) {
    switch (rule.does) {
    case KeyDoes::Mode:
        *t.mode = rule.value;
        sayln(rule.line);
        break;
    case KeyDoes::Gamma:
        *t.gamma = *t.gamma == 0 ? 1 : 0;
        sayln(*t.gamma ? "Gamma Correction is Enabled." : "Gamma Correction is Disabled.");
        break;
    case KeyDoes::Status:
        *t.status = rule.value;
        sayln(rule.line);
        break;
    case KeyDoes::Quit:
        assert(ctx);
        ctx->cam.stop_process = 1;
        sayln(rule.line);
        return KeyAction::Quit;
    case KeyDoes::ResetZoom:
        sayln(rule.line);
        return KeyAction::ResetZoom;
    case KeyDoes::Extend:
        ++*t.plan;
        ++*t.wait;
        say("Extend to %d\n", *t.plan);
        break;
    case KeyDoes::Shorten:
        --*t.plan;
        --*t.wait;
        say("Shorten to %d\n", *t.plan);
        break;
    case KeyDoes::EndExposure:
        *t.wait = *t.frames;
        sayln(rule.line);
        break;
    case KeyDoes::StepUp:
    case KeyDoes::StepDown:
        run_step(table, t, ctx, step);
        break;
    case KeyDoes::Window:
        assert(ctx);
        // Needs k with its modifiers, as they set the distance: 0x10053, Shift and right arrow,
        // moves by 10.
        move_window(ctx->handle, *ctx->regs, k);
        break;
    }
    return KeyAction::None;
}

std::string key_name(const KeyRule &rule) {
    switch (rule.does) {
    case KeyDoes::StepUp:
        return "y u i o p";
    case KeyDoes::StepDown:
        return "h j k l ;";
    case KeyDoes::Window:
        return "arrows";
    default:
        return rule.key == ' ' ? "space" : std::string(1, char(rule.key));
    }
}

} // namespace

KeyAction press_key(const KeyTable &table, int k, KeyTarget target, const KeyContext *ctx) {
    if (k == -1) return KeyAction::None;
    const int code = table.whole_code ? k : k & 0xFF;
    // The status the key finds: a rule that changes it does not change which
    // rules answer to the same key.
    const int s = target.status ? *target.status : 0;
    // Shifting by a negative count or by 32 and more is undefined, so such a status gets an empty
    // set and only kEveryStatus rules answer.
    const unsigned status = s >= 0 && s < 32 ? in_status(s) : 0;
    KeyAction action = KeyAction::None;
    for (const KeyRule &rule : table.keys) {
        int step = 0;
        if ((rule.when != kEveryStatus && !(rule.when & status)) || !answers(rule, code, k, &step)) continue;
        const KeyAction a = run(table, rule, target, ctx, k, step);
        // A later rule that returns None must not wipe out an earlier Quit or ResetZoom.
        if (a != KeyAction::None) action = a;
    }
    return action;
}

KeyHelpLines key_help(const KeyTable &table) {
    KeyHelpLines lines;
    for (const KeyRule &rule : table.keys) {
        // A std::string makes the comparison below go by text, not by pointer, so equal help from
        // separate literals still shares a line.
        const std::string what = rule.help;
        bool joined = false;
        for (auto &[keys, text] : lines)
            if (text == what) {
                keys += ' ';
                keys += key_name(rule);
                joined = true;
                break;
            }
        if (!joined) lines.push_back({key_name(rule), what});
    }
    return lines;
}

// The rule keeps the help pointer without copying the text, so the text must outlive it. Keys
// other than g, d and s get the Frame Rate line.
KeyRule key_rules::mode_key(int key, int mode, const char *help) {
    const char *line = key == 'g'   ? "Setting Mode is set to Analog Gain Mode."
                       : key == 'd' ? "Setting Mode is set to Digital Gain Mode."
                       : key == 's' ? "Setting Mode is set to Shutter Speed Mode."
                                    : "Setting Mode is set to Frame Rate Mode.";
    return {key, KeyDoes::Mode, help, line, mode};
}

void analog_gain_rule(const KeyContext &ctx, KeyTarget &, int step) {
    ctx.cam.aGain = step_analog_gain(ctx.handle, *ctx.regs, step);
}

void digital_gain_rule(const KeyContext &ctx, KeyTarget &, int step) {
    ctx.cam.dGain = step_digital_gain(ctx.handle, *ctx.regs, step);
}
