// quorl-mkbase: writes a file base for trying QUORL out, for tests and for
// benchmarks.
//
//   quorl-mkbase DIR [--seed N] [--areas N] [--fb-records N] [--fbe-records N]
//                    [--regular] [--data-path P] [--list-path P]
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/file_base_builder.h"

namespace {

int usage() {
  std::cerr << "usage: quorl-mkbase DIR [--seed N] [--areas N] [--fb-records N] [--fbe-records N]\n"
               "                    [--regular] [--data-path P] [--list-path P]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  builder::RandomOptions options;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(usage());
      return argv[++i];
    };
    if (arg == "--seed") options.seed = std::stoull(value());
    else if (arg == "--areas") options.areas = std::stoi(value());
    else if (arg == "--fb-records") options.fileListRecords = std::stoi(value());
    else if (arg == "--fbe-records") options.extDescRecords = std::stoi(value());
    else if (arg == "--regular") options.oddShapes = false;
    else if (arg == "--data-path") options.dataPath = bytesOf(value());
    else if (arg == "--list-path") options.fileListPath = bytesOf(value());
    else if (!arg.empty() && arg[0] != '-' && root.empty()) root = arg;
    else return usage();
  }
  if (root.empty()) return usage();
  builder::writeFileBase(root, builder::randomFileBase(options));
  return 0;
}
