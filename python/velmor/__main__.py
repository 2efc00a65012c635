"""python3 -m velmor: the package's commands, each run as python3 -m velmor.NAME."""

import sys

COMMANDS = (
    ("velmor.run", "calibrates one L1 file in a run directory (tools/velmor_run)"),
    ("velmor.plot", "draws a result file, its dataset or a wave analysis (tools/velmor_plot)"),
    ("velmor.waves", "wave analysis of a result file or its dataset, written to netCDF"),
    ("velmor.summary", "the outcome table and page of an archive's runs"),
)


def main(argv=None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if argv == ["--version"]:
        from .command import version
        print(f"velmor {version()}")
        return 0
    width = max(len(name) for name, _ in COMMANDS)
    lines = ["usage: python3 -m velmor.NAME [--help] [--version] ...", "", "commands:"]
    lines += [f"  {name:<{width}}  {what}" for name, what in COMMANDS]
    lines += ["", "programs of the build (build/, each with --help):",
              "  velmor_ORXscmwf velmor_export velmor_synth velmor_resuinfo velmor_frames"]
    text = "\n".join(lines) + "\n"
    if argv and argv[0] not in ("-h", "--help"):
        sys.stderr.write(f"velmor: no command {argv[0]} (python3 -m velmor.NAME; python3 -m velmor --help lists them)\n")
        return 2
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
