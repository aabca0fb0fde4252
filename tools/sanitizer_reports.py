#!/usr/bin/env python3
"""Splits a sanitizer log into reports and tells ours from those inside libraries.

The libraries we call (GLib, GTK, cairo, Pango, X11, Mesa, WebKitGTK, wxWidgets, V8 and the
rest) are not built for the sanitizers. The thread sanitizer still checks what they do
through the calls it intercepts (memcpy, free, locks), and sees their own threads hand
memory over through atomics and futexes it cannot follow: it reports races inside them
that are no fault of ours. Such a report is listed apart, counted and kept, and fails no
test; no suppression has to name a library.

A report is OURS when
  - it is a fatal stop of the runtime (a deadly signal such as SIGSEGV, SIGBUS or SIGFPE, a
    memory error the address sanitizer stops at, a failed check of the runtime, out of
    memory): always, wherever its stack is, since the program ended there;
  - thread sanitizer: either action stack (the two accesses of a race, the acquisitions of
    a lock-order inversion, the call of a signal-unsafe function or of a mutex misuse; the
    creation stack only for a thread leak) has its first frame outside the sanitizer runtime
    and the C and C++ standard libraries in the project's code (a module the build made).
    A stack whose frames are all in the runtime and the standard libraries cannot be told:
    the report counts as ours. When the runtime failed to restore one of a race's stacks,
    the report is ours if the memory is ours (a block allocated by a frame of ours, a global
    of one of our modules), or if our code entered the library the other is in (the first
    frame below that library's at the top of the stack is ours) and the memory is not that
    library's own (a block that library's code allocated other than through GLib's general
    allocators such as g_malloc, whose caller the stack cannot tell; a global of that
    library; a block that library's own code frees on the known side). A library's own
    object is handed between threads through the library's atomics and futexes (cairo's
    pools of freed objects, HarfBuzz's buffer Pango keeps for its shaping, the renderer
    PangoCairo keeps for every thread, GLib's slices), which the runtime cannot follow. A block one library
    allocated and another uses on the known side has left the first one's hands (a picture
    slot of ours from av_malloc, a canvas's pixels from pixman, read by the GL driver): our
    code may be the lost side. (Where our code writes a library's block and that same
    library reads it on the known side, the report cannot tell it from the library's own
    handing over: listed apart.)
  - address and leak sanitizer: any frame of it is in the project's code (a leak whose
    stack shows only a library's allocator has no frame of ours: listed apart).
  - undefined behaviour: always (only our code is built with the checks).
Everything else is a LIBRARY report, grouped by its kind and the library frames where its
stacks start. A race inside a library that both its stacks entered from our code (as
above: our use of one library object from two threads looks so) is a library report too,
but marked (both_sides_ours) so that it is listed apart and seen first.

    tools/sanitizer_reports.py LOG [--modules NAME...] [--build DIR] [--source DIR]
prints each report's class and exits 1 when one of them is ours;
    tools/sanitizer_reports.py --run [--source DIR] -- PROGRAM ARGS...
runs one of our programs (the build's own tools) and fails for its own status (a fatal stop
of the runtime ends it by SIGABRT), a fatal stop or a report in our code.
"""

import argparse
import bisect
import os
import re
import subprocess
import sys

# The first line of a report. The sanitizers print their fatal stops as "ERROR: <name>: ..."
# ("ERROR: ThreadSanitizer: SEGV on unknown address", "ERROR: AddressSanitizer:
# heap-use-after-free"), "ERROR: <name> failed to allocate ...", "<name>: CHECK failed: ...",
# "FATAL: <name>: ..." or "<name>: nested bug in the same thread, aborting."
FATAL_START = re.compile(r"(ERROR: \w*Sanitizer(?!: detected memory leaks)|\w*Sanitizer: CHECK failed|"
                         r"FATAL: \w*Sanitizer|\w*Sanitizer: nested bug|\w*Sanitizer has encountered a fatal error)")
REPORT_START = re.compile(
    r"(WARNING: ThreadSanitizer:|ERROR: LeakSanitizer|: runtime error: |" + FATAL_START.pattern + ")")
TOOL_NAMES = {"Thread": "thread", "Address": "address", "Leak": "leak", "UndefinedBehavior": "undefined"}
FRAME = re.compile(r"^\s+#(\d+) ")
# "(module+0x1a2b)" at the end of a frame: tsan always, asan when it has no source line.
MODULE = re.compile(r"\(([^()\s]+?)\+0x[0-9a-fA-F]+\)\s*$")
# An asan frame: "#1 0x7f.. in function file:line" or "... in function (module+0x..)".
ASAN_FRAME = re.compile(r"^\s+#\d+ 0x[0-9a-fA-F]+ in (.*?)(?: (\S+:\d+(?::\d+)?)| (\([^()\s]+\+0x[0-9a-fA-F]+\)))?\s*$")
TSAN_FRAME = re.compile(r"^\s+#\d+ (.*?) (\S+) \(([^()\s]+?)\+0x[0-9a-fA-F]+\)\s*$")
LEAK_START = re.compile(r"^(Direct|Indirect) leak of ")
RUNTIME_MODULE = re.compile(r"^lib(tsan|asan|ubsan|lsan)\.so")
# The C and C++ runtime: a frame there is on the way to the caller that decides.
STANDARD_MODULE = re.compile(r"^(libc|libm|libstdc\+\+|libgcc_s|libpthread|ld-linux-x86-64)\.so")
# The stacks of what was done (the two accesses of a race, the acquisitions of a lock-order
# inversion); the stack right under a report's first line is one too (a signal-unsafe call,
# a mutex misuse). The others say where something was made or what ordered it ("created
# at", "allocated by", "As if synchronized via sleep").
ACTION_HEADER = re.compile(r"^\s+((Previous )?(atomic )?(read|write)( of size| \(|$)|"
                           r"Mutex M\d+ (acquired here|previously acquired))", re.IGNORECASE)


def module_of(line):
    m = MODULE.search(line)
    return os.path.basename(m.group(1)) if m else None


class Frame:
    def __init__(self, line):
        self.line = line.strip()
        self.module = module_of(line)
        self.function = None
        self.source = None
        m = ASAN_FRAME.match(line)
        if m:
            self.function, self.source = m.group(1), m.group(2)
        else:
            m = TSAN_FRAME.match(line)
            if m:
                self.function, self.source = m.group(1), m.group(2)
        if self.source in ("<null>", ""):
            self.source = None
        if self.function == "<null>":
            self.function = None

    def describe(self):
        return "%s in %s" % (self.function or "?", self.module or self.source or "?")


class Code:
    """What counts as the project's code: the modules the build made, sources of the tree."""

    def __init__(self, modules=(), build=None, source=None):
        self.modules = set(modules)
        self.build = os.path.abspath(build) + "/" if build else None
        self.source = os.path.abspath(source) + "/" if source else None
        self.third_party = self.source + "third_party/" if self.source else None

    @staticmethod
    def from_build(build, source=None, scan=True):
        modules = set()
        for root, dirs, files in (os.walk(build) if scan else ()):
            dirs[:] = [d for d in dirs if d not in ("CMakeFiles", "sanitize-logs", "Testing")]
            for f in files:
                path = os.path.join(root, f)
                try:
                    if os.path.islink(path) or not os.path.isfile(path):
                        continue
                    if not (os.access(path, os.X_OK) or ".so" in f):
                        continue
                    with open(path, "rb") as h:
                        if h.read(4) == b"\x7fELF":
                            modules.add(f)
                except OSError:
                    pass
        return Code(modules, build, source)

    def runtime(self, frame):
        if frame.module:
            return bool(RUNTIME_MODULE.match(frame.module) or STANDARD_MODULE.match(frame.module))
        # asan prints no module beside a source line: the runtime's and the C library's
        # sources are paths of their own build, outside the tree.
        return bool(frame.source) and not self.ours(frame)

    def ours(self, frame):
        if frame.module:
            return frame.module in self.modules
        if not frame.source:
            return False
        path = re.sub(r"(:\d+)+$", "", frame.source)
        if not os.path.isabs(path):
            # A source compiled under a relative name (the compiler cache's base folder)
            # is named from the build folder.
            if not self.build:
                return False
            path = os.path.normpath(os.path.join(self.build, path))
            if not os.path.exists(path):
                return False
        if self.third_party and path.startswith(self.third_party):
            return False
        return bool((self.source and path.startswith(self.source)) or (self.build and path.startswith(self.build)))


class Report:
    def __init__(self, text, tool):
        self.text = text
        self.tool = tool          # thread | address | leak | undefined
        self.kind = ""
        self.ours = True
        self.fatal = False        # the runtime stopped the program there
        self.both_sides_ours = False  # a library's race both of whose stacks our code entered
        self.deciding = []        # the frame that decides each stack (None: none found)
        self.entered_from = None  # a library report's first frame of ours, if any

    def key(self):
        return (self.tool, self.kind, tuple(sorted(set(f.describe() if f else "?" for f in self.deciding))))


# A message GLib printed for another thread of the program while the report was being
# written: "(program:1234): dconf-WARNING **: 09:31:06.374: ...".
GLIB_MESSAGE = re.compile(r"^\([^()\s]*:\d+\): ")


def foreign_line(line, thread):
    """Whether another thread printed this line in the middle of a report (a GLib message,
    which comes after an empty line; in a thread report, whose own lines are all indented,
    any line that is not)."""
    return bool(GLIB_MESSAGE.match(line) or (thread and line.strip() and not line[0].isspace()
                                             and not line.startswith("SUMMARY:")))


def stacks_of(lines):
    """(header line, [frames]) of a report, in order. A line another thread printed in the
    middle of it (a GLib message, which comes after an empty line; in a thread report, whose
    own lines are all indented, any line that is not) belongs to none of its stacks, and the
    frames after it that go on with the numbering of the stack it cut belong to that stack."""
    out = []
    header = lines[0] if lines else ""
    thread = "ThreadSanitizer" in header
    frames = []
    last = -1  # the number of the last frame read
    for line in lines[1:]:
        if foreign_line(line, thread):
            continue
        m = FRAME.match(line)
        if m:
            number = int(m.group(1))
            if not frames and number > 0 and number == last + 1 and out and out[-1][0] == header:
                frames = out.pop()[1]
            frames.append(Frame(line))
            last = number
            continue
        if frames:
            out.append((header, frames))
            frames = []
        if line.strip():
            header = line
            last = -1
    if frames:
        out.append((header, frames))
    return out


def deciding_frame(frames, code):
    for f in frames:
        if not code.runtime(f):
            return f
    return None


def entered_from_ours(frames, code):
    """Whether a stack that decides in a library entered that library from our code: the
    first frame below the library's own (and the runtime's and the standard libraries')
    frames at the top is ours. A frame of ours further down does not count: nearly every
    stack has one at its bottom (main() under the toolkit's loop, a thread of ours)."""
    top = deciding_frame(frames, code)
    if top is None:
        return False
    for f in frames[frames.index(top) + 1:]:
        if code.runtime(f) or (f.module == top.module and not code.ours(f)) or not (f.module or f.source):
            continue
        return code.ours(f)
    return False


# "Location is heap block of size 64 at 0x.. allocated by thread T1:" (its stack follows),
# "Location is global 'name' of size 4 at 0x.. (module+0x..)".
LOCATION_BLOCK = re.compile(r"^\s+Location is heap block .* allocated by ")
LOCATION_GLOBAL = re.compile(r"^\s+Location is global ")


def unrestored_action(lines):
    """Whether the runtime failed to restore one of the action stacks of a thread report."""
    header = ""
    thread = bool(lines) and "ThreadSanitizer" in lines[0]
    for line in lines[1:]:
        if foreign_line(line, thread):
            continue
        if "[failed to restore the stack]" in line and ACTION_HEADER.match(header):
            return True
        if line.strip():
            header = line
    return False


# GLib's general allocators: a block they return is their caller's, as one of malloc. The
# thread sanitizer keeps its own record of the calls made in our code: a stack shows a
# library's frame only where that library called the runtime or code of ours, so the frame
# under such an allocator is the last call of ours recorded, not necessarily the allocator's
# caller: such a block's owner is not told.
GLIB_ALLOCATORS = re.compile(r"^g_(try_)?(malloc|malloc0|realloc)(_n)?$|^g_(new|new0|renew)$|"
                             r"^g_(strdup|strndup|strdupv|strconcat|strjoin|strjoinv|strdup_printf|"
                             r"strdup_vprintf|memdup|memdup2)$")


GLIB_DEALLOCATORS = re.compile(r"^g_(free|free_sized|clear_pointer|strfreev|realloc|realloc_n|try_realloc|"
                               r"try_realloc_n)$")
FREEING = re.compile(r"^(free|realloc|reallocarray|cfree)$")


def freed_by_a_library(frames, code):
    """Whether an access is a library's own code freeing (or moving) the block: the runtime's
    free under a library's frame that is not one of GLib's general deallocators."""
    if not frames or not code.runtime(frames[0]) or not FREEING.match(frames[0].function or ""):
        return False
    top = deciding_frame(frames, code)
    return bool(top and top.module and not code.ours(top) and not GLIB_DEALLOCATORS.match(top.function or ""))


def memory_owner(lines, stacks, code):
    """Whose a race's memory is, as (owner, module): ("ours", module) for a block whose
    allocating frame is ours or a global of one of our modules, ("library", module) for a
    block a library's own code allocated or a library's global, (None, None) when it is not
    told (a block from GLib's general allocators, the stack, no location given)."""
    for line in lines:
        if LOCATION_GLOBAL.match(line):
            module = module_of(line)
            if not module:
                return None, None
            return ("ours" if module in code.modules else "library"), module
    for header, frames in stacks:
        if LOCATION_BLOCK.match(header):
            f = deciding_frame(frames, code)
            if f is None or GLIB_ALLOCATORS.match(f.function or ""):
                return None, None
            if code.ours(f):
                return "ours", f.module
            return ("library", f.module) if f.module else (None, None)
    return None, None


def tool_of(first):
    m = re.search(r"(\w*)Sanitizer", first)
    return TOOL_NAMES.get(m.group(1), "address") if m else "address"


def classify(report, code):
    lines = report.text.splitlines()
    first = lines[0] if lines else ""
    stacks = stacks_of(lines)
    if FATAL_START.search(first):
        # The program stopped here: a fault whatever the stack shows.
        report.fatal = True
        report.tool = tool_of(first)
        m = re.search(r"Sanitizer:? (.*?)(?: on (?:unknown )?address 0x[0-9a-fA-F]+.*| \(pid=\d+\).*)?\s*$", first)
        report.kind = "fatal: " + (m.group(1) if m else first)
        report.deciding = [deciding_frame(frames, code) for _, frames in stacks[:1]]
        report.ours = True
    elif "ThreadSanitizer" in first:
        report.tool = "thread"
        m = re.search(r"ThreadSanitizer: (.*?)(?: \(pid=\d+\))?\s*$", first)
        report.kind = m.group(1) if m else first
        action = [frames for header, frames in stacks if header == first or ACTION_HEADER.match(header)]
        if not action:
            action = [frames for _, frames in stacks]
        report.deciding = [deciding_frame(frames, code) for frames in action]
        report.ours = not report.deciding or any(f is None or code.ours(f) for f in report.deciding)
        if not report.ours and unrestored_action(lines):
            # Only one side is known: the access of ours may be the lost one.
            owner, module = memory_owner(lines, stacks, code)
            # A library's own memory, used by that library on the known side; or freed there by
            # the library's own code (not GLib's g_free on a caller's behalf): a block a
            # library frees is its own.
            libraries_own = (owner == "library" and all(f.module == module for f in report.deciding)) or (
                owner is None and all(freed_by_a_library(frames, code) for frames in action))
            report.ours = owner == "ours" or (
                not libraries_own and any(entered_from_ours(frames, code) for frames in action))
        if (not report.ours and report.kind.startswith("data race") and len(action) >= 2
                and all(entered_from_ours(frames, code) for frames in action)):
            report.both_sides_ours = True
    elif "runtime error" in first:
        report.tool = "undefined"
        report.kind = first.split("runtime error: ", 1)[-1]
        report.ours = True
    else:
        report.tool = "leak" if LEAK_START.match(first) or "LeakSanitizer" in first else "address"
        m = re.search(r"(?:AddressSanitizer|LeakSanitizer): (\S+)", first)
        report.kind = "leak" if report.tool == "leak" else (m.group(1) if m else first)
        every = [f for _, frames in stacks for f in frames]
        report.deciding = [deciding_frame(frames, code) for _, frames in stacks[:1]]
        report.ours = not every or any(code.ours(f) for f in every)
    if not report.ours:
        for _, frames in stacks:
            for f in frames:
                if code.ours(f):
                    report.entered_from = f
                    break
            if report.entered_from:
                break
    return report


def split_reports(lines):
    """Sanitizer reports in lines, each as (first line index, text). A leak check's output
    gives one report per leaked allocation."""
    reports = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if "ERROR: LeakSanitizer: detected memory leaks" in line:
            j = i + 1
            while j < len(lines) and not lines[j].startswith("SUMMARY:") and not lines[j].startswith("[ RUN"):
                if LEAK_START.match(lines[j]):
                    k = j + 1
                    while k < len(lines) and FRAME.match(lines[k]):
                        k += 1
                    reports.append((j, "\n".join(lines[j:k])))
                    j = k
                else:
                    j += 1
            if j < len(lines) and lines[j].startswith("SUMMARY:"):
                j += 1
            i = j
        elif REPORT_START.search(line):
            j = i + 1
            if "runtime error" in line:
                while j < len(lines) and lines[j].startswith("    #"):
                    j += 1
            else:
                while j < len(lines) and not lines[j].startswith("SUMMARY:") and not lines[j].startswith("[ RUN") \
                        and not REPORT_START.search(lines[j]):
                    j += 1
                if j < len(lines) and lines[j].startswith("SUMMARY:"):
                    j += 1
            reports.append((i, "\n".join(lines[i:j])))
            i = j
        else:
            i += 1
    return reports


def reports_in(lines, code):
    """[(line index, Report)] of a log's lines. A report printed again word for word in the
    same test (a program's log passed on by the test that started it and quoted in that
    test's failure message) counts once: a runtime prints no two reports alike in a process
    (each names its process, addresses and stacks, and the same stacks again are not
    reported again). Another test's is its own, though it may read the same (the children
    two tests forked leaking the same block at the same addresses)."""
    starts = [i for i, line in enumerate(lines) if line.startswith("[ RUN      ]")]
    seen = set()
    out = []
    for at, text in split_reports(lines):
        test = bisect.bisect_right(starts, at)
        if (test, text) not in seen:
            seen.add((test, text))
            out.append((at, classify(Report(text, ""), code)))
    return out


def run(command, code):
    """Runs a program of ours (a tool the build runs) with its output passed on; fails for
    its own status (a fatal stop of the runtime ends it by SIGABRT), a fatal stop or a
    report in our code, not for a report inside a library."""
    proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          errors="replace", text=True)
    sys.stdout.write(proc.stdout)
    code.modules.add(os.path.basename(command[0]))
    reports = [r for _, r in reports_in(proc.stdout.splitlines(), code)]
    library = [r for r in reports if not r.ours]
    if library:
        print("%s: %d sanitizer report(s) inside libraries (listed above, not ours)" % (command[0], len(library)))
    ours = [r for r in reports if r.ours]
    if ours:
        print("%s: %d sanitizer report(s) in our code" % (command[0], len(ours)), file=sys.stderr)
    if proc.returncode != 0:
        print("%s: %s" % (command[0], status_text(proc.returncode)), file=sys.stderr)
        return 1
    return 1 if ours else 0


def status_text(rc):
    return "ended by signal %d" % -rc if rc < 0 else "ended with status %d" % rc


def main():
    argv = sys.argv[1:]
    command = argv[argv.index("--") + 1:] if "--" in argv else []
    ap = argparse.ArgumentParser()
    ap.add_argument("log", nargs="?", help="a log to classify (without --run)")
    ap.add_argument("--run", action="store_true", help="run the command after -- and judge its reports")
    ap.add_argument("--modules", nargs="*", default=[], help="file names of the project's programs and libraries")
    ap.add_argument("--build", help="build folder: every program and library in it is the project's")
    ap.add_argument("--source", help="the source tree (frames with a source line there are the project's)")
    args = ap.parse_args(argv[:argv.index("--")] if "--" in argv else argv)
    # The modules named, or every program and library of the build folder.
    scan = not args.run and not args.modules
    code = Code.from_build(args.build, args.source, scan=scan) if args.build else Code([], None, args.source)
    code.modules |= set(args.modules)
    if args.run:
        return run(command, code)
    with open(args.log, errors="replace") as f:
        lines = f.read().splitlines()
    ours = 0
    for _, r in reports_in(lines, code):
        ours += r.ours
        print("%s %s: %s | %s" % ("ours" if r.ours else "library", r.tool, r.kind,
                                   "; ".join(f.describe() if f else "?" for f in r.deciding)))
    return 1 if ours else 0

if __name__ == "__main__":
    sys.exit(main())
