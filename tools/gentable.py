"""The shape shared by the generators of the kanji tables (mkeuc3.py, mkkanafreq.py,
mkunicode.py): the version of the package a table is made from, the rows of numbers of a C++
array, and the writing of the header beside the sources or to the path given.

A generator names its table's package and version in the header's first line
("... from ... of PACKAGE VERSION"), so that tests/generated/compare.sh can tell where the
same header can be made again.
"""

import os
import subprocess
import sys


def package_version(package, required=True):
    """The installed version of a Debian package; "unknown" where it is missing and not required."""
    try:
        return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True,
                              check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        if required:
            raise
        return "unknown"


def block(values, per_line, form):
    """The values as the lines of an array's initialiser, four spaces in, each "form," with form
    a format of one value ("0x{:04X}", "{:>3}")."""
    return "\n".join("    " + " ".join(form.format(v) + "," for v in values[k:k + per_line])
                     for k in range(0, len(values), per_line))


def output_path(default_name):
    """The path of the header: the first argument, or src/kanji/default_name."""
    if len(sys.argv) > 1:
        return sys.argv[1]
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "kanji", default_name)


def write(path, text):
    with open(path, "w", encoding="ascii") as f:
        f.write(text)
