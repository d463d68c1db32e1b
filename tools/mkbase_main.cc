// quorl-mkbase: writes a file base for trying QUORL out, for tests and for
// benchmarks, and shows what a base holds.
//
//   quorl-mkbase DIR [--seed N] [--areas N] [--fb-records N] [--fbe-records N]
//                    [--regular] [--accented N] [--data-path P] [--list-path P]
//   quorl-mkbase --sample DIR
//   quorl-mkbase --dump DIR
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "host/run_failure.h"
#include "tools/file_base_builder.h"
#include "tools/file_base_dump.h"

namespace {

// Returns the exit status 2 so that callers can return it directly; dump uses 1 for a base it
// cannot show.
int usage() {
  std::cerr << "usage: quorl-mkbase DIR [--seed N] [--areas N] [--fb-records N] [--fbe-records N]\n"
               "                    [--regular] [--accented N] [--data-path P] [--list-path P]\n"
               "       quorl-mkbase --sample DIR   a small base as copied from DOS\n"
               "       quorl-mkbase --dump DIR     the descriptions of the base whose main\n"
               "                                   directory (with config.tg) is DIR\n"
               "  --accented N: one text in N holds CP437's accented letters\n";
  return 2;
}

int writeSample(const std::string& root) {
  // The path on the host, not the DOS one: for the root "demo" it is demo/C/BBS/, which the
  // printed command can use as it is.
  std::string mainDirectory =
      builder::writeDosFileBase(root, bytesOf(builder::kSampleMainDirectory), builder::dosSampleBase());
  std::cout << "Sample file base written: drive C: is " << root << "/C, the BBS's main directory is "
            << mainDirectory << "\n"
            << "Run QUORL on it with:\n"
            << "  cd " << mainDirectory << " && QUORL_DRIVE_C=" << root << "/C quorl -L\n";
  return 0;
}

int dump(const std::string& mainDirectory) {
  try {
    // dumpFileBase looks for config.tg in the current directory, so the whole process moves there
    // first. The call stands inside the try because it throws when the directory cannot be
    // entered.
    std::filesystem::current_path(mainDirectory);
    std::string view = dumpFileBase();
    std::cout.write(view.data(), std::streamsize(view.size()));
    return 0;
  } catch (const RunFailure& failure) {
    std::cerr << "quorl-mkbase: " << failure.message << " (" << failure.operation << " ";
    // The name is made of Byte, not char, so it is written through a cast with its length given,
    // unescaped.
    std::cerr.write(reinterpret_cast<const char*>(failure.name.data()), std::streamsize(failure.name.size()));
    std::cerr << ")\n";
  } catch (const std::exception& error) {
    std::cerr << "quorl-mkbase: " << error.what() << "\n";
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // These two modes take exactly one directory and no options. With any other count of arguments,
  // --sample and --dump reach the loop below, which does not know them and prints the usage.
  if (argc == 3 && std::string(argv[1]) == "--sample") return writeSample(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--dump") return dump(argv[2]);
  builder::RandomOptions options;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Captures `i` by reference and moves it on to the value, so the loop's own step then skips
    // it: for "--seed 7", `i` goes from the option to "7". When the value is missing, the program
    // exits at once with the usage status.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(usage());
      return argv[++i];
    };
    // Options and the directory may come in any order. The first argument without a leading dash
    // becomes the root; a second one, or an unknown option, prints the usage.
    if (arg == "--seed") options.seed = std::stoull(value());
    else if (arg == "--areas") options.areas = std::stoi(value());
    else if (arg == "--fb-records") options.fileListRecords = std::stoi(value());
    else if (arg == "--fbe-records") options.extDescRecords = std::stoi(value());
    else if (arg == "--regular") options.oddShapes = false;
    else if (arg == "--accented") options.accentedTextsOneIn = std::stoi(value());
    else if (arg == "--data-path") options.dataPath = bytesOf(value());
    else if (arg == "--list-path") options.fileListPath = bytesOf(value());
    else if (!arg.empty() && arg[0] != '-' && root.empty()) root = arg;
    else return usage();
  }
  // Reached with options alone, such as "--seed 5", or with no arguments at all.
  if (root.empty()) return usage();
  // The paths go through as typed, so values for --data-path and --list-path need their closing
  // slash.
  builder::writeFileBase(root, builder::randomFileBase(options));
  return 0;
}
