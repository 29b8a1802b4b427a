#!/usr/bin/python3
"""The installer with its pages, as a person sees it: under Xvfb with a window manager, driven
by xdotool through to the finish page, on a machine with five versions of Photoshop, ARM64 and
x64, and three copies installed by hand (the fixtures of installer_test.py, in a fresh prefix
of its own).
On the welcome page, the question about a copy installed by hand and the finish page, every
text shown must fit its control, as measured inside the installer by kx_dialog_texts.exe in
the control's own font; the install must leave the files and the registry the silent install
leaves. The uninstaller's confirmation must name where the filter is removed from, and fit. Each page's picture is saved into SCREENSHOTS for a person to look at.

    installer_pages_test.py INSTALLER PLUGIN PLUGIN_ARM64 VERSION X64_PHOTOSHOP_EXE
                            ARM64_PHOTOSHOP_EXE DIALOG_TEXTS SCREENSHOTS [unittest args]
"""

import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import installer_test
from installer_test import (MANY_COPIES, MANY_PHOTOSHOPS, OWN_FOLDER, SHARED_FOLDER, Prefix,
                            builds, found_photoshops, installed_lines, listed_photoshops,
                            placements, read, summary)

DIALOG_TEXTS = SCREENSHOTS = None

# NSIS titles its window and its message boxes "NAME Setup", some pages with more after it.
TITLE = "KX Tolvane filter for Photoshop Setup"
UNINSTALL_TITLE = "KX Tolvane filter for Photoshop Uninstall"
MENU = "Filter > KX > KX Tolvane..."
# Bounds for a busy machine; each wait ends as soon as what it waits for is there.
WAIT_S = 90


def wait_for(test, what, probe, timeout=WAIT_S, seen=None):
    """Calls PROBE until it gives something other than None, for at most TIMEOUT seconds;
    SEEN says what there was instead."""
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result is not None:
            return result
        if time.monotonic() > deadline:
            test.fail(f"waited {timeout} s for {what}" + (f"; there was: {seen()}" if seen else ""))
        time.sleep(0.1)


class Display:
    """An X server of our own with a window manager. Xvfb picks a free display number itself
    (-displayfd), so that runs beside this one, ours or not, keep theirs. The window manager
    lets xdotool give a window the focus and draws the title bars a user sees."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="kx_display_")
        test.addCleanup(shutil.rmtree, self.root, True)
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.addCleanup(self.stop)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 60
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            test.assertTrue(chunk, "Xvfb gave no display number within 60 s")
            number += chunk
        os.close(read_end)
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        started = os.path.join(self.root, "window-manager.started")
        self.manager = subprocess.Popen(["openbox", "--startup", f"touch {started}"],
                                        env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_for(test, "the window manager", lambda: True if os.path.exists(started) else None,
                 60)

    def stop(self):
        for process in (self.manager, getattr(self, "server", None)):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait(timeout=30)

    def run(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=60)

    def window(self, title, lines):
        """The X window of the measured window LINES, told apart from others whose title
        starts with TITLE by its size: Wine's X window of a window that the window manager
        frames is that window's client area. None until there is one."""
        client = lines[0]["client"]
        size = (client[2] - client[0], client[3] - client[1])
        result = self.run("xdotool", "search", "--onlyvisible", "--name", f"^{title}")
        matching = []
        for window in result.stdout.split():
            geometry = self.run("xdotool", "getwindowgeometry", "--shell", window).stdout
            values = dict(line.split("=", 1) for line in geometry.split())
            if (int(values.get("WIDTH", -1)), int(values.get("HEIGHT", -1))) == size:
                matching.append(window)
        return matching[0] if len(matching) == 1 else None

    def titles(self):
        """The titles of the visible windows, for a failure's message."""
        result = self.run("sh", "-c", "for w in $(xdotool search --onlyvisible --name .); do "
                          "xdotool getwindowname $w; done")
        return result.stdout.splitlines()

    def frame(self, window):
        """The window with the frame the window manager drew around WINDOW: its ancestor just
        below the root window."""
        while True:
            tree = self.run("xwininfo", "-tree", "-id", window).stdout
            lines = {line.split(":", 1)[0].strip(): line.split(":", 1)[1].split()[0]
                     for line in tree.splitlines() if line.strip().startswith(
                         ("Root window id", "Parent window id"))}
            if lines.get("Parent window id") in (None, lines.get("Root window id")):
                return window
            window = lines["Parent window id"]

    def picture(self, test, window, path):
        """Saves the window with its frame as PNG at PATH once it is drawn. Under Wine a message
        box stays black until its window is moved, and then draws at once; the box is moved by
        a pixel each time it is still black."""
        frame = self.frame(window)

        def drawn():
            shot = self.run("sh", "-c", f"xwd -silent -id {frame} | convert xwd:- png:{path}")
            if shot.returncode != 0:
                return None
            # The share of pixels that are black or nearly so: text and lines make a few per
            # cent of a page; a window not yet drawn is most of it.
            black = self.run("convert", path, "-colorspace", "gray", "-threshold", "4%",
                             "-format", "%[fx:1-mean]", "info:")
            if black.returncode == 0 and float(black.stdout) < 0.3:
                return True
            self.run("xdotool", "windowmove", "--sync", "--relative", window, "0", "1")
            return None
        wait_for(test, f"{path} to be drawn", drawn)

    def press(self, window, key):
        result = self.run("xdotool", "windowactivate", "--sync", window, "key", key)
        assert result.returncode == 0, result.stderr


class InstallerPages(unittest.TestCase):
    def measure(self, prefix, title=TITLE):
        """Every window whose title starts with TITLE, as kx_dialog_texts measured it:
        {hwnd: lines}; None when there is none (yet)."""
        result = prefix.wine(DIALOG_TEXTS, title, timeout=60)
        if result.returncode == 1:
            return None
        self.assertEqual(result.returncode, 0, result.stderr)
        windows = {}
        for line in result.stdout.splitlines():
            entry = json.loads(line)
            windows.setdefault(entry["window"], []).append(entry)
        return windows

    def texts(self, lines):
        return [line for line in lines if "text" in line and line["visible"]]

    def page(self, prefix, starts, title=TITLE):
        """The measured window titled TITLE showing a text that starts with STARTS, or None."""
        windows = self.measure(prefix, title)
        for lines in (windows or {}).values():
            if any(line["text"].startswith(starts) for line in self.texts(lines)):
                return lines
        return None

    def check_fits(self, lines, name):
        """Each text shown fits its control: what DrawText needs in the control's font with the
        control's format is no wider and no taller than the control, and the control lies
        within its parent, which would cut off what stands outside."""
        self.assertTrue(all(line.get("complete") for line in lines[-1:]), lines)
        shown = self.texts(lines)
        self.assertTrue(shown, f"no text on the {name}")
        for line in shown:
            with self.subTest(name, text=line["text"][:60]):
                self.assertNotIn("error", line)
                self.assertLessEqual(line["needed_width"], line["width"], line)
                self.assertLessEqual(line["needed_height"], line["height"], line)
                left, top, right, bottom = line["rect"]
                p_left, p_top, p_right, p_bottom = line["parent"]
                self.assertTrue(p_left <= left and p_top <= top and right <= p_right
                                and bottom <= p_bottom, line)
        return shown

    def test_pages_fit_and_install_as_the_silent_install_does(self):
        display = Display(self)
        # Wine's processes, its server's first included, take the display from here.
        os.environ["DISPLAY"] = display.name
        prefix = Prefix(self)
        copies = prefix.add_photoshops(self, MANY_PHOTOSHOPS, MANY_COPIES)
        before = prefix.files()
        os.makedirs(SCREENSHOTS, exist_ok=True)
        started = time.monotonic()
        installer = subprocess.Popen(["wine", installer_test.INSTALLER], env=prefix.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        prefix.running.append(installer)

        welcome = wait_for(self, "the welcome page", lambda: self.page(prefix, "Welcome to "))
        shown = self.check_fits(welcome, "welcome page")
        self.assertTrue(any(SHARED_FOLDER in line["text"] and MENU in line["text"]
                            for line in shown), shown)
        window = wait_for(self, "the welcome page's X window",
                          lambda: display.window(TITLE, welcome),
                          seen=display.titles)
        display.picture(self, window, os.path.join(SCREENSHOTS, "welcome.png"))
        display.press(window, "Return")

        # One question for each copy, in the order the installer finds them. The last is
        # answered Yes, so that the deletion a silent install never makes is walked too.
        answered = []
        finish = None
        while finish is None:
            def next_step():
                windows = self.measure(prefix) or {}
                for lines in windows.values():
                    texts = [line["text"] for line in self.texts(lines)]
                    if "The KX Tolvane filter is installed" in texts:
                        return ("finish", lines)
                    for text in texts:
                        asked = [path for path in copies if path in text]
                        if "installed by hand" in text and asked and asked[0] not in answered:
                            return (asked[0], lines)
                return None
            step, lines = wait_for(
                self, f"question {len(answered) + 1} or the finish page", next_step,
                seen=lambda: (display.titles(), self.measure(prefix)))
            if step == "finish":
                finish = lines
                break
            self.check_fits(lines, f"question about {step}")
            window = wait_for(self, "the question's X window",
                              lambda: display.window(TITLE, lines),
                              seen=display.titles)
            if not answered:
                display.picture(self, window, os.path.join(SCREENSHOTS, "question.png"))
            answered.append(step)
            display.press(window, "y" if len(answered) == len(copies) else "n")
        self.assertEqual(sorted(answered), sorted(copies))
        deleted = answered[-1]

        shown = self.check_fits(finish, "finish page")
        window = wait_for(self, "the finish page's X window",
                          lambda: display.window(TITLE, finish),
                          seen=display.titles)
        display.picture(self, window, os.path.join(SCREENSHOTS, "finish.png"))
        display.press(window, "Return")
        self.assertEqual(installer.wait(timeout=WAIT_S), 0)
        print(f"installer with its pages: {time.monotonic() - started:.1f} s", file=sys.stderr)

        # What the silent install leaves, but for the copy the user chose to delete.
        del before[os.path.relpath(prefix.linux(deleted), os.path.join(prefix.path, "drive_c"))]
        placed = placements(MANY_PHOTOSHOPS)
        self.assertEqual(set(placed.values()), {"x64", "ARM64"})
        installer_test.Installer.check_installed(self, prefix, installer_test.VERSION, placed,
                                                 before, builds())
        self.assertFalse(os.path.exists(prefix.linux(deleted)))
        for path, content in copies.items():
            if path != deleted:
                self.assertEqual(read(prefix.linux(path)), content)
        log = prefix.install_log()
        self.assertEqual(found_photoshops(log), listed_photoshops(MANY_PHOTOSHOPS))
        self.assertIn(f"Deleted, as asked: the copy installed by hand at {deleted}", log)
        for path in copies:
            if path != deleted:
                self.assertEqual(len([line for line in log if path in line and
                                      line.startswith("Left in place")]), 1, log)
        # The finish page shows what the log says it shows.
        self.assertEqual(installed_lines(log), placed)
        paragraphs = summary(log)
        self.assertIn("Each Photoshop has its own build, ARM64 or x64, in its own Plug-ins "
                      "folder; the shared folder has none.", paragraphs)
        self.assertIn("Found 5 versions of Photoshop. Start any of them; the filter is at "
                      f"{MENU}", paragraphs)
        self.assertIn("2 copies installed by hand were left in place: Photoshop shows the "
                      "filter twice until they are deleted.", paragraphs)
        self.assertIn("\r\n\r\n".join(paragraphs), [line["text"] for line in shown])


    def test_uninstall_confirmation_names_where_the_filter_is_removed_from(self):
        display = Display(self)
        os.environ["DISPLAY"] = display.name
        cases = [
            ("a copy in each Photoshop", MANY_PHOTOSHOPS, "The KX Tolvane filter will be removed "
             "from the Plug-ins folders of the 5 Photoshops it was installed into, and its "
             "uninstaller from the folder below. Trace logs stay."),
            ("the shared folder", MANY_PHOTOSHOPS[2:3], "The KX Tolvane filter will be removed "
             f"from:\r\n{SHARED_FOLDER}\r\nand its uninstaller from the folder below. Trace "
             "logs stay."),
        ]
        for name, photoshops, text in cases:
            with self.subTest(name):
                prefix = Prefix(self)
                prefix.add_photoshops(self, photoshops, [])
                before = prefix.files()
                self.assertEqual(prefix.install(), 0)
                self.assertEqual(len(placements(photoshops)), len(photoshops))
                uninstaller = subprocess.Popen(["wine", OWN_FOLDER + "\\uninstall.exe"],
                                               env=prefix.env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
                prefix.running.append(uninstaller)
                confirm = wait_for(self, "the uninstall confirmation", lambda: self.page(
                    prefix, "The KX Tolvane filter will be removed", UNINSTALL_TITLE))
                shown = self.check_fits(confirm, "uninstall confirmation")
                self.assertIn(text, [line["text"] for line in shown])
                window = wait_for(self, "the confirmation's X window",
                                  lambda: display.window(UNINSTALL_TITLE, confirm),
                                  seen=display.titles)
                display.press(window, "Return")
                done = wait_for(self, "the uninstall's last page", lambda: self.page(
                    prefix, "Uninstallation Complete", UNINSTALL_TITLE),
                    seen=lambda: self.measure(prefix, UNINSTALL_TITLE))
                window = wait_for(self, "the last page's X window",
                                  lambda: display.window(UNINSTALL_TITLE, done),
                                  seen=display.titles)
                display.press(window, "Return")
                # Each copy it put in place is gone, and nothing else.
                wait_for(self, "the uninstall to end", lambda: True if not prefix.our_entries()
                         and not os.path.exists(prefix.linux(OWN_FOLDER)) else None)
                self.assertEqual(prefix.files(), before)
                prefix.stop()


if __name__ == "__main__":
    (installer_test.INSTALLER, installer_test.PLUGIN, installer_test.PLUGIN_ARM64,
     installer_test.VERSION, installer_test.X64_PHOTOSHOP_EXE, installer_test.ARM64_PHOTOSHOP_EXE,
     DIALOG_TEXTS, SCREENSHOTS) = sys.argv[1:9]
    del sys.argv[1:9]
    unittest.main(verbosity=2)
