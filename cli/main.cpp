// nuvarin: find and recover deleted and lost files from disks, partitions and
// disk images, from a shell.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/terminal_view.h"

namespace {

// The usage text serves every help path and the unknown-command error. Its last line documents the
// exit statuses that main and the commands return.
const char kUsage[] =
    "usage: nuvarin COMMAND [ARGS]\n"
    "\n"
    "Find deleted and lost files and copy them to a safe folder. Sources are\n"
    "only read, never written.\n"
    "\n"
    "commands:\n"
    "  info TARGET [--json]         size, sector size and file system of TARGET;\n"
    "                               the partitions and gaps of a whole-disk image\n"
    "  scan TARGET [--partition N] [--mode deleted|formatted|deep] [--types LIST]\n"
    "          [--list] [--json] [--scan-logs DIR]\n"
    "                               scan and show what can be recovered\n"
    "  recover TARGET --to DIR [--partition N] [--mode ...] [--types LIST]\n"
    "          [--only ID,...] [--match GLOB] [--min-size N] [--max-size N]\n"
    "          [--since DATE] [--until DATE] [--deleted-only] [--dry-run]\n"
    "          [--report FILE.xml] [--layout types|folders] [--allow-same-device]\n"
    "          [--rescan] [--raw-encrypted]\n"
    "                               scan and copy the findings below DIR with their\n"
    "                               times; right after a scan of the same target in\n"
    "                               the same mode, unchanged since, that scan is used\n"
    "  disks [--json]               disks, partitions and unallocated gaps\n"
    "  image SOURCE --to FILE.img [--map FILE.map [--retries N] [--reverse] [--range START,SIZE]]\n"
    "                               [--skip-bad] [--overwrite]\n"
    "                               copy a disk or partition sector by sector\n"
    "\n"
    "TARGET is a disk image file, a block device (/dev/sdb, /dev/sdb1) or a\n"
    "number from `nuvarin disks`. LIST is any of photo,audio,video,document,\n"
    "archive,other (default: all). An image of a whole disk is scanned\n"
    "partition by partition, each in a folder of its own (a deep scan sweeps\n"
    "its unallocated gaps too); --partition N picks one, numbered as `nuvarin\n"
    "info` lists them. Deep scans take --resume or --fresh to\n"
    "answer the question whether to continue an unfinished earlier scan.\n"
    "Scans keep their logs under ~/.local/share/Nuvarin Data Recovery/ScanLog;\n"
    "--scan-logs DIR (scan, recover) or $NUVARIN_SCAN_LOGS puts them elsewhere.\n"
    "A folder on the disk being scanned is refused.\n"
    "nuvarin runs as you: a disk you may not read is opened read-only with an\n"
    "administrator's permission, asked once through polkit (pkexec); running\n"
    "it with sudo works too.\n"
    "Files Windows encrypted (EFS) cannot be read without their owner's key:\n"
    "recover lists them as failed unless --raw-encrypted asks for their\n"
    "encrypted bytes.\n"
    "Exit status: 0 done, 1 failed, 2 usage error, 130 cancelled.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace nuvarin::cli;
  // With no arguments, the usage goes to stderr with kExitUsage. An explicit "--help", "-h" or
  // "help" as the command prints it to stdout and ends with kExitDone.
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
      !std::strcmp(argv[1], "help")) {
    (argc < 2 ? std::cerr : std::cout) << kUsage;
    return argc < 2 ? kExitUsage : kExitDone;
  }
  std::string command = argv[1];
  // Everything after the command is passed to the command as plain strings, in order.
  std::vector<std::string> args(argv + 2, argv + argc);
  // "nuvarin recover --help" asks for the usage, not about an option.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return kExitDone;
    }
  }
  // The interrupt handler is installed only once a command is about to run, after the help paths
  // have returned.
  InstallInterruptHandler();
  // Command names are matched exactly and case-sensitively. The command's return value becomes the
  // process exit status.
  if (command == "info") return CmdInfo(args);
  if (command == "scan") return CmdScan(args);
  if (command == "recover") return CmdRecover(args);
  if (command == "disks") return CmdDisks(args);
  if (command == "image") return CmdImage(args);
  // An unknown command prints its name and the usage to stderr, and ends with the usage status.
  std::cerr << "nuvarin: unknown command \"" << command << "\"\n\n" << kUsage;
  return kExitUsage;
}
