// The stacking core: frame size and planes, the dark frame, the walk over
// the frame directory, the frame reader, the stack-file writer and the
// run of one program. The four programs are this core plus data (which
// images, which messages) and hooks (what to do with each frame, what to
// save at the end), the way a generic stacking worker takes its steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "io.h"
#include "options.h"
#include "outcome.h"
#include "raw16.h"

// One run's frames, planes and 8-bit images; one frame size per run.
struct StackState {
    int Width = 0, Height = 0;
    size_t pixels = 0; // Width x Height

    // ReadImg: current frame, dark-corrected after the dark pass. DarkImg:
    // zero unless a dark frame was read. AccImg: working stack. WriteImg:
    // committed stack, what is saved.
    std::unique_ptr<uint16_t[]> ReadImg, DarkImg, AccImg, WriteImg;
    // A second frame plane for a program that reads the next file while
    // the current one is worked on (empty otherwise).
    std::unique_ptr<uint16_t[]> NextImg;

    // 8-bit images, Width x Height, continuous (pixel p at byte p); empty
    // where the program needs none.
    cv::Mat ReadBayerImg, ReadBGRImg; // the current frame (interactive review)
    cv::Mat BayerImg;                 // the stack's 8-bit view
    cv::Mat BGRImg;                   // canvas of every window's picture

    int FrameCount = 0;   // frames in the committed stack
    int stop_process = 0; // 1: the walk ends after the current file

    std::string dir; // raw_file_dir_name
    std::string dark_filename = "dark.raw";
    bool dark_named = false;  // dark_filename came from the command line
    bool dark_loaded = false; // DarkImg holds a dark frame
    std::string pattern;      // glob pattern of the frame files
    std::string dark_path;    // dir + '/' + dark_filename

    size_t frame_bytes() const { return pixels * 2; }

    const char *program = ""; // the program's name, for file headers
    Options options;          // the "--" options of the command line
    // The frames in the committed stack, in the order they joined it (with
    // their shifts), for the headers of the stack files.
    struct Joined {
        std::string path;
        int dx = 0, dy = 0;
    };
    std::vector<Joined> accepted;
    const char *merge_name = "maximum"; // how the stack combines its frames
};

// Which 8-bit images a program creates.
enum class Views {
    None,        // PileBatch
    Stack,       // BayerImg and BGRImg (PileReel)
    ReadAndStack // and the current frame's, for the "Read" window (PileUp, PileMore)
};

// A program's row of the family table.
struct StackProgram {
    const char *name;  // for file headers
    const char *usage; // "Usage: %s ...\n" with the program's name
    int min_args;      // fewer arguments after the name: banner, status 0
    int dark_arg;      // position of the optional dark_filename
    Views views;
    bool announce_read;      // "%s Read" after each frame is read
    bool read_ahead = false; // NextImg is allocated for the program's walk
    // Options beside the positional arguments (taken out of argv before
    // they are counted; --help prints the banner and these).
    std::vector<OptionDef> options = {};
};

struct StackHooks {
    // After width and height: the program's own arguments. Returns kGoOn to
    // go on, else the exit status.
    std::function<HookOutcome(StackState &, int argc, char **argv)> parsed;
    // Windows, before the planes (the program's images come from the core).
    std::function<void(StackState &)> windows;
    // After the dark frame has been loaded.
    std::function<void(StackState &)> started;
    // Each frame, after reading and the dark pass.
    std::function<void(StackState &, const std::string &path)> frame;
    // The program's own walk over the frame files, in place of the reading,
    // the dark pass and frame above.
    std::function<void(StackState &, const std::vector<std::string> &files)> walk;
    // The final save with FrameCount (only when frames were stacked and no
    // stop was asked for).
    std::function<void(StackState &, int n)> save;
    // Before the clean-up.
    std::function<void(StackState &)> finish;
};

// Width and height from their arguments: positive decimal integers whose
// frame fits (the 3-channel canvas within a signed 32-bit byte count);
// with 8-bit views the width must be a multiple of 4. Prints what is wrong
// and returns false.
bool parse_frame_size(const char *width, const char *height, bool views, int *w, int *h);

// Glob metacharacters of a literal path part escaped, so that a directory
// named "run[1]" is taken as it is written.
std::string glob_escape(const std::string &text);

// The search pattern and the dark path from dir and dark_filename.
void set_paths(StackState &s);

// Allocates the four planes (cleared), NextImg with read_ahead, and the
// images of views. False when there is not enough memory.
bool allocate(StackState &s, Views views, bool read_ahead = false);

// Reads the dark frame into DarkImg; a missing, unreadable or wrongly sized
// file leaves DarkImg zero and says so (a missing dark that was not named
// on the command line is no error: one line says which was looked for).
void load_dark(StackState &s);

// The frame directory: false, after one line saying why, when it does not
// exist or is no directory.
bool check_directory(const StackState &s);

// Reads one frame file into ReadImg. A file that cannot be opened, is not a
// regular file (never waited on: a FIFO is refused at once), or is shorter
// than a frame, is reported and false returned: the frame is skipped. A
// longer file is read as its first frame, with a warning.
bool read_frame(StackState &s, const std::string &path);

// read_frame in its two halves, for a walk that reads on other threads:
// whether what the reader found gives a frame, and the lines read_frame
// prints about it.
bool frame_usable(const FileRead &r, size_t frame_bytes);
void say_frame_read(const std::string &path, const FileRead &r, size_t frame_bytes);
// The text say_frame_read prints ("" when there is nothing to say).
std::string frame_read_note(const std::string &path, const FileRead &r, size_t frame_bytes);

// The frame files in glob order, the dark file left out.
std::vector<std::string> frame_files(const StackState &s);

// WriteImg as the stack file pattern % n in the working directory;
// "Saved RAW image to ..." only when the whole file was written. With
// --fits also the FITS file beside it (write_stack_fits).
bool write_stack(const StackState &s, const char *pattern, int n);

// What write_stack prints for the stack file name after the write gave
// result (errno: why it failed); true when it was saved.
bool say_stack_written(const std::string &name, WriteResult result);

// With --fits: plane (a stack of the first frames entries of s.accepted) as
// the FITS file beside the RAW16 name raw_name, and its one line.
void write_stack_fits(const StackState &s, const std::string &raw_name, const uint16_t *plane, size_t frames);

// SIGINT: the handler only records it; the walks end after the file in
// progress, print "Interrupted." and run_stack ends with this status.
inline constexpr int kInterruptedStatus = 130;
bool stack_interrupted();
// While a program waits for a key nothing is half done: an interrupt then
// ends the program at once (with the same line and status).
void stack_key_wait(bool waiting);

// The whole program: arguments, start-up, the walk, the final save, the
// clean-up. Returns the exit status.
int run_stack(int argc, char **argv, const StackProgram &program, const StackHooks &hooks);

// The option every program that writes stack files takes.
inline const OptionDef kFitsOption{"fits", nullptr, "also write every stack file as FITS beside it"};

// The usage lines of the family.
inline constexpr const char *kUsageStack = "Usage: %s width height raw_file_dir_name [dark_filename]\n";
inline constexpr const char *kUsageReel =
    "Usage: %s width height raw_file_dir_name output_filename fps [dark_filename]\n";
