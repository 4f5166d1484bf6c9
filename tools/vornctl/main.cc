// SPDX-License-Identifier: Apache-2.0
// vornctl: prints pictures, documents and text through vornd, and asks the printer
// for its state. Options are parsed here; commands.h does the work.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "raster/content.h"
#include "raster/dither.h"
#include "tools/vornctl/commands.h"
#include "tools/vornctl/cooling.h"
#include "tools/vornctl/messages.h"

namespace {

using namespace vorn::vornctl;
namespace raster = vorn::raster;

// Turns the command line into one call of RunQuery, RunPaperMotion, RunRaw or RunPrint. CLI11
// writes option values straight into GlobalOptions, PrintOptions and local variables during
// app.parse. What needs more than a range or a list of names (address, page list, cooling time,
// the order of files and texts) is worked out right after it in the same try block, so bad input
// ends as a usage error before a command runs. Named choices stay strings until the end: IsMember
// tests them against the keys of these maps, and lookups after the try block turn them into enum
// values.
const std::map<std::string, raster::Align> kAligns{{"left", raster::Align::kLeft},
                                                   {"centre", raster::Align::kCentre},
                                                   {"center", raster::Align::kCentre},
                                                   {"right", raster::Align::kRight}};

// The keys serve twice, as the list --content accepts and as the lookup after parsing, so a name
// added here needs no other change in this file.
const std::map<std::string, raster::Content> kContents{{"auto", raster::Content::kAuto},
                                                       {"photo", raster::Content::kPhoto},
                                                       {"drawing", raster::Content::kDrawing}};

// "auto" is absent from the map: the dither then follows the picture's content.
const std::map<std::string, raster::Dither> kDithers{
    {"floyd-steinberg", raster::Dither::kFloydSteinberg},
    {"atkinson", raster::Dither::kAtkinson},
    {"stucki", raster::Dither::kStucki},
    {"ordered", raster::Dither::kOrdered},
    {"threshold", raster::Dither::kThreshold}};

const std::map<std::string, raster::RasterMode> kModes{{"1bpp", raster::RasterMode::k1bpp},
                                               {"4bpp", raster::RasterMode::k4bpp}};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "vornctl: print pictures, documents and text on an MXW01 printer through vornd, and "
      "ask the printer for its state."};
  // At most one command; none is reported after parsing, so that a mistyped command is
  // named as such rather than reported as a missing one.
  app.require_subcommand(0, 1);
  // Lets a subcommand hand options it does not know to the app, so --socket, --address and --json
  // also work after the command's name. Subcommands take this setting over when they are created,
  // so it has to come before the add_subcommand calls.
  app.fallthrough();

  GlobalOptions global;
  app.add_option("--socket", global.socket,
                 "The daemon's socket (default: $XDG_RUNTIME_DIR/vorn/vornd.sock, else "
                 "/run/vorn/vornd.sock); a name beginning with @ is an abstract socket");
  app.add_option("--address", global.address,
                 "The printer's Bluetooth address (default: the first printer named MXW01)");
  app.add_flag("--json", global.json, "Print the daemon's result objects as JSON lines");

  // Stays empty unless one of the query commands below is parsed; the dispatch at the end of main
  // relies on that.
  std::string query_command;
  for (auto [name, help] : std::vector<std::pair<const char*, const char*>>{
           {"status", "Show the printer's state, battery level and temperature"},
           {"battery", "Show the printer's battery level"},
           {"version", "Show the printer's firmware version and print type"},
           {"printtype", "Show the printer's print type"},
           {"querycount", "Show the printer's query counter"}}) {
    // The callback runs inside app.parse, long after this loop has ended, so it holds its own copy
    // of the name. query_command is held by reference and outlives the parse.
    app.add_subcommand(name, help)->callback([&query_command, command = std::string(name)] {
      query_command = command;
    });
  }

  int eject_lines = 0;
  int retract_lines = 0;
  // The pointer is kept so that parsed() can tell later which command was given. The count is
  // required, and 0 is accepted.
  CLI::App* eject = app.add_subcommand("eject", "Move the paper out by a number of lines");
  eject->add_option("lines", eject_lines, "Lines to move (0 to 65535)")
      ->required()
      ->check(CLI::Range(0, 65535));
  CLI::App* retract = app.add_subcommand("retract", "Move the paper back by a number of lines");
  retract->add_option("lines", retract_lines, "Lines to move (0 to 65535)")
      ->required()
      ->check(CLI::Range(0, 65535));

  // CLI11 keeps references to these variables and fills them during app.parse, so they must live
  // in main's scope. What they hold beforehand is the default, which capture_default_str shows in
  // the help where it is used.
  PrintOptions print;
  std::string mode = "1bpp";
  std::string dither = "auto";
  std::string content = "auto";
  // Stays absent when the option is not given, which is how RunPrint can tell a chosen white point
  // from the default that depends on the content.
  std::optional<int> white_point;
  bool trim = false;
  bool no_trim = false;
  std::string align = "left";
  std::string pages;
  CLI::App* print_cmd = app.add_subcommand(
      "print",
      "Print pictures (PNG, JPEG, WebP, GIF, TIFF, SVG, PDF) or text; with neither files nor "
      "--text, the text comes from standard input");
  std::vector<std::string> files;
  std::vector<std::string> texts;
  // This pointer and text_option are compared with the entries of parse_order() below, to put
  // files and texts back in the order given.
  CLI::Option* files_option =
      print_cmd->add_option("files", files, "Pictures or documents to print, in order");
  // Each --text takes exactly one value, so in "--text hello a.png" the second word is still a
  // file. TakeAll keeps the values of repeated options instead of refusing them.
  CLI::Option* text_option =
      print_cmd
          ->add_option("--text", texts,
                       "Text to print (- reads standard input); may be given more than once, "
                       "and with files, which all print in the order given")
          ->expected(1)
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  print_cmd->add_flag("--markup", print.text_style.markup,
                      "Read the text as Pango markup (<b>bold</b>, <big>...</big>)");
  print_cmd->add_option("--font", print.text_style.font, "Pango font name for text")
      ->capture_default_str();
  print_cmd->add_option("--size", print.text_style.size, "Text size in dots")
      ->capture_default_str()
      ->check(CLI::Range(4, 1000));
  print_cmd->add_option("--align", align, "Placement of text lines and of narrow pictures")
      ->capture_default_str()
      ->check(CLI::IsMember(kAligns));
  // Kept for its count(): the number in print.image.width alone would not show whether the user
  // asked for a width.
  CLI::Option* width =
      print_cmd
          ->add_option("--width", print.image.width,
                       "Scale pictures to this width in dots (at most 384); by default a "
                       "picture keeps its own width, if it fits")
          ->check(CLI::Range(1, raster::kLineDots));
  print_cmd->add_flag("--fit", print.image.fit,
                      "Enlarge pictures narrower than the line to fill it (drawings by whole "
                      "factors)");
  print_cmd
      ->add_option("--content", content,
                   "What the pictures are: photo (smooth scaling, error diffusion), drawing "
                   "(QR codes, line art, text: whole-factor scaling, threshold) or auto, "
                   "found from their greys")
      ->capture_default_str()
      ->check(CLI::IsMember(kContents));
  print_cmd
      ->add_option("--white-point", white_point,
                   "Greys this light (1-255) or lighter print as bare paper (default: 230 for "
                   "drawings and text, off for photos)")
      ->check(CLI::Range(1, 255));
  print_cmd->add_flag("--trim", trim, "Cut blank margins off pictures (the default for PDF pages)");
  // Giving both flags is a parse error, so at most one of trim and no_trim is true afterwards.
  print_cmd->add_flag("--no-trim", no_trim, "Keep the blank margins of PDF pages")
      ->excludes(print_cmd->get_option("--trim"));
  print_cmd->add_option("--rotate", print.image.rotate, "Turn pictures clockwise first")
      ->capture_default_str()
      ->check(CLI::IsMember({0, 90, 180, 270}));
  print_cmd->add_option("--pages", pages,
                        "Pages to print, as 1,3,5-7 (default: every page of a PDF or TIFF, "
                        "the first frame of a GIF or WebP)");
  print_cmd->add_option("--brightness", print.raster.tone.brightness,
                        "Lighter (up to 100) or darker (down to -100)")
      ->capture_default_str()
      ->check(CLI::Range(-100.0, 100.0));
  print_cmd->add_option("--contrast", print.raster.tone.contrast,
                        "More (up to 100) or less (down to -100) contrast")
      ->capture_default_str()
      ->check(CLI::Range(-100.0, 100.0));
  print_cmd->add_option("--gamma", print.raster.tone.gamma,
                        "Gamma: above 1 lightens the mid-tones, below 1 darkens them")
      ->capture_default_str()
      ->check(CLI::Range(0.05, 20.0));
  print_cmd->add_flag("--invert", print.raster.tone.invert, "Swap black and white");
  print_cmd->add_option("--mode", mode, "1bpp (black dots) or 4bpp (16 greys)")
      ->capture_default_str()
      ->check(CLI::IsMember(kModes));
  // The names are spelled out because "auto" has no entry in kDithers. A new dither has to be
  // added both here and in the map: if it were only in this list, kDithers.at would throw
  // std::out_of_range after the try block, where nothing catches it.
  print_cmd
      ->add_option("--dither", dither,
                   "How greys are made of dots: floyd-steinberg, atkinson, stucki, ordered, "
                   "threshold, or auto (floyd-steinberg for photos, threshold for drawings "
                   "and text)")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", "floyd-steinberg", "atkinson", "stucki", "ordered",
                             "threshold"}));
  print_cmd->add_option("--intensity", print.intensity, "Print darkness, 0 to 100")
      ->capture_default_str()
      ->check(CLI::Range(0, 100));
  print_cmd->add_option("--feed", print.feed, "Lines of paper to feed out after printing")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  bool no_wait = false;
  print_cmd->add_flag("--no-wait", no_wait,
                      "Answer once each job is sent, without waiting until the printer reports "
                      "it printed");
  print_cmd->add_flag("--force", print.force,
                      "Print without first asking whether the printer can (paper, temperature)");
  // Held as text because it carries a unit; ParseCoolWait reads it after parsing, the default
  // included.
  std::string cool_wait = "10m";
  print_cmd
      ->add_option("--cool-wait", cool_wait,
                   "Before each job, wait this long at most for an overheated printer to cool "
                   "down (90s, 10m, 1h; 0 does not wait)")
      ->type_name("TIME")
      ->capture_default_str();
  print_cmd->add_option("--preview", print.preview,
                        "Write the raster as the printer would print it to this PNG file, "
                        "without printing");

  std::vector<std::string> raw_words;
  CLI::App* raw = app.add_subcommand(
      "raw", "Send one JSON request (from the arguments, else standard input) and print the "
             "answer as it came");
  raw->add_option("request", raw_words, "The request, such as {\"method\":\"printer.battery.get\"}");

  // The checks after app.parse throw CLI11's own error types, so they are reported by the same
  // handler as the errors of the parser.
  try {
    app.parse(argc, argv);
    if (app.get_subcommands().empty()) {
      throw CLI::RequiredError("a command (status, battery, version, printtype, querycount, "
                               "eject, retract, print or raw)");
    }
    // Checked for every command, and only when an address was given; without one the choice of
    // printer is left to the default.
    if (global.address && !IsBluetoothAddress(*global.address)) {
      throw CLI::ValidationError("--address", "\"" + *global.address +
                                                  "\" is not a Bluetooth address (six pairs of "
                                                  "hex digits, such as C0:00:00:00:01:02)");
    }
    if (print_cmd->parsed()) {
      // Files and texts in the order they were given.
      std::size_t file = 0;
      std::size_t text = 0;
      // parse_order() names an option once for each value it received, while files and texts each
      // keep their own values in order. For "a.png --text hi b.png" the walk meets files, text,
      // files and builds a.png, hi, b.png. Other print options in the list match neither pointer
      // and are skipped.
      for (const CLI::Option* option : print_cmd->parse_order()) {
        if (option == files_option && file < files.size()) {
          print.items.push_back({PrintItem::Kind::kFile, files[file++]});
        } else if (option == text_option && text < texts.size()) {
          print.items.push_back({PrintItem::Kind::kText, texts[text++]});
        }
      }
      // With a pipe or a redirected file as standard input the list stays empty and goes to
      // RunPrint as it is, which stands for text from standard input.
      if (print.items.empty() && ::isatty(STDIN_FILENO) == 1) {
        // Nothing to print but what a person would type: show how to use it instead.
        std::fprintf(stderr, "%s", print_cmd->help().c_str());
        return kExitUsage;
      }
      // Parsed even when --cool-wait was not given, so the default text must itself be a valid
      // time.
      if (auto wait = ParseCoolWait(cool_wait)) {
        print.cool_wait = *wait;
      } else {
        throw CLI::ValidationError(
            "--cool-wait", "\"" + cool_wait + "\" is not a time (such as 90s, 10m or 1h, at most a day)");
      }
      // Without --pages the list stays absent, which has its own meaning: every page of a PDF or
      // TIFF, but only the first frame of a GIF or WebP. "1,3,5-7" gives 1, 3, 5, 6, 7.
      if (!pages.empty()) {
        auto list = raster::ParsePageList(pages);
        if (!list) throw CLI::ValidationError("--pages", list.error().text());
        print.image.pages = std::move(*list);
      }
    }
  } catch (const CLI::ParseError& e) {
    // exit prints the help or the error message and returns 0 only for requests such as --help.
    // CLI11's various error numbers, such as 106 for a missing required item, all become
    // kExitUsage.
    const int status = app.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }

  // At most one command can have been parsed, so the order of these tests does not matter; print
  // is what remains when none of them holds.
  if (!query_command.empty()) return RunQuery(global, query_command);
  if (eject->parsed()) return RunPaperMotion(global, "eject", eject_lines);
  if (retract->parsed()) return RunPaperMotion(global, "retract", retract_lines);
  if (raw->parsed()) return RunRaw(global, raw_words);
  print.wait = !no_wait;
  // at() cannot throw here, since IsMember has let through only keys of the map and the default is
  // one of them. The same holds for content and align below.
  print.raster.mode = kModes.at(mode);
  // For "auto" the field keeps its initial value, which leaves the choice to the content of each
  // picture.
  if (dither != "auto") print.raster.dither = kDithers.at(dither);
  print.raster.white_point = white_point;
  print.image.content = kContents.at(content);
  // A width asked for is the width printed, narrower pictures enlarged to it.
  if (width->count() > 0) print.image.fit = true;
  // With neither flag the field keeps its initial value, so the default that trims PDF pages but
  // not pictures still applies.
  if (trim) print.image.trim = true;
  if (no_trim) print.image.trim = false;
  // One option serves two places: where a narrow picture sits on the paper, and how lines of text
  // are set within their block.
  print.raster.align = kAligns.at(align);
  print.text_style.align = print.raster.align;
  return RunPrint(global, print);
}
