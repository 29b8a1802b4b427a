#!/usr/bin/python3
"""The signed release. A build tree of its own, built from a copy of these sources
(release_copy_build.sh), is signed with a throwaway certificate authority and code-signing
certificate made here with openssl, so that no test ever overwrites a release signed with a
real certificate in the build tree under test.

    signing_test.py RELEASE_TREE BUILD_DIR PLUGIN_TESTS [unittest args]

RELEASE_TREE is that build tree, built; BUILD_DIR the build tree the other tests run on;
PLUGIN_TESTS the GoogleTest program whose hand-over tests run once more on the signed plug-in,
as the signed installer put it in place."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installer_test import Prefix, INSTALLED_PLUGIN, OWN_FOLDER  # noqa: E402

TREE = BUILD = PLUGIN_TESTS = None
WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                        "wine-run.sh")
VERSION = "27.0.0"
PLUGIN = os.path.join("KX", "KX_Tolvane_Filter.8bf")
ARM64_PLUGIN = os.path.join("KX-ARM64", "KX_Tolvane_Filter.8bf")
INSTALLER = f"KX_Tolvane_Filter-{VERSION}-setup.exe"
# Spaces and a shell's special characters, so that a password that went through a shell or a
# command line unquoted would show.
PASSWORD = "throwaway pass $HOME; 'x\""
SIGNING_VARIABLES = ("KX_SIGN_PFX", "KX_SIGN_PASSWORD_FILE", "KX_SIGN_TIMESTAMP_URL")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", **kwargs)


def openssl(*args, cwd):
    run(["openssl", *args], cwd=cwd, check=True)


def make_certificates(folder):
    """A certificate authority and a code-signing certificate it issued, in a .pfx file with its
    password in a file of its own. Gives the authority's certificate (PEM)."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
            "ca.pem", "-days", "2", "-subj", "/CN=KX throwaway test authority",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out",
            "signer.csr", "-subj", "/CN=KX throwaway test signer", cwd=folder)
    with open(os.path.join(folder, "signer.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\n")
    openssl("x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "signer.pem", "-days", "2", "-extfile", "signer.ext",
            cwd=folder)
    with open(os.path.join(folder, "password.txt"), "w") as f:
        f.write(PASSWORD + "\n")
    openssl("pkcs12", "-export", "-out", "signer.pfx", "-inkey", "signer.key", "-in",
            "signer.pem", "-passout", "file:password.txt", cwd=folder)
    return os.path.join(folder, "ca.pem")


def verify(path, ca=None):
    """osslsigncode's verdict on PATH's signature, trusting CA (else the system's authorities)."""
    command = ["osslsigncode", "verify", "-in", path]
    if ca:
        command[2:2] = ["-CAfile", ca]
    return run(command)


def changed_copy(path, folder):
    """A copy of PATH with one byte in its middle changed, well inside what the signature covers
    (the code or the installer's data, never the signature itself at the end)."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    data[len(data) // 2] ^= 0x01
    copy = os.path.join(folder, "changed-" + os.path.basename(path))
    with open(copy, "wb") as f:
        f.write(data)
    return copy


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kx_signing_")
        cls.ca = make_certificates(cls.work)
        cls.tree = TREE
        cls.unsigned_before = cls.unsigned_outputs(cls.tree)
        cls.signing = cls.build_signed(KX_SIGN_PFX=os.path.join(cls.work, "signer.pfx"),
                                       KX_SIGN_PASSWORD_FILE=os.path.join(cls.work,
                                                                          "password.txt"))
        cls.unsigned_after = cls.unsigned_outputs(cls.tree)
        # Kept apart: later runs of the target in this tree start by removing its output.
        cls.release = os.path.join(cls.work, "release")
        if os.path.isdir(os.path.join(cls.tree, "signed")):
            shutil.copytree(os.path.join(cls.tree, "signed"), cls.release)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, True)

    @staticmethod
    def unsigned_outputs(tree):
        return {name: sha256(os.path.join(tree, path)) for name, path in (
            ("plug-in", os.path.join("bin", "KX_Tolvane_Filter.8bf")),
            ("ARM64 plug-in", os.path.join("arm64", "bin", "KX_Tolvane_Filter.8bf")),
            ("installer", INSTALLER), ("installer checksum", INSTALLER + ".sha256"))}

    @classmethod
    def build_signed(cls, **variables):
        env = {k: v for k, v in os.environ.items() if k not in SIGNING_VARIABLES}
        return run(["cmake", "--build", cls.tree, "--target", "signed"], env=dict(env, **variables))

    def setUp(self):
        self.assertEqual(self.signing.returncode, 0, self.signing.stdout + self.signing.stderr)

    def test_default_build_is_untouched_and_the_same_as_the_tested_one(self):
        self.assertEqual(self.unsigned_after, self.unsigned_before)
        self.assertEqual(self.unsigned_outputs(BUILD), self.unsigned_before)

    def test_each_signed_file_verifies_with_the_authority_and_not_once_changed(self):
        for name in (PLUGIN, ARM64_PLUGIN, INSTALLER):
            with self.subTest(name):
                self.check_signed(os.path.join(self.release, name))

    def check_signed(self, path):
        good = verify(path, self.ca)
        self.assertEqual(good.returncode, 0, good.stdout + good.stderr)
        self.assertIn("Signature verification: ok", good.stdout)
        self.assertRegex(good.stdout, r"Message digest algorithm *: SHA256")
        self.assertIn("Subject: /CN=KX throwaway test signer", good.stdout)
        # Not one of the system's authorities: the check above passed because of ours.
        self.assertNotEqual(verify(path).returncode, 0)
        changed = verify(changed_copy(path, self.work), self.ca)
        self.assertNotEqual(changed.returncode, 0, changed.stdout)

    def test_checksum_files_check_from_the_release_folder(self):
        for name in (PLUGIN, ARM64_PLUGIN, INSTALLER):
            with self.subTest(name):
                with open(os.path.join(self.release, name + ".sha256")) as f:
                    self.assertEqual(f.read(), f"{sha256(os.path.join(self.release, name))}  "
                                               f"{name.replace(os.sep, '/')}\n")
                result = run(["sha256sum", "-c", name + ".sha256"], cwd=self.release)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_release_holds_only_the_signed_files(self):
        files = sorted(os.path.relpath(os.path.join(d, n), self.release).replace(os.sep, "/")
                       for d, _, names in os.walk(self.release) for n in names)
        self.assertEqual(files, sorted(n.replace(os.sep, "/") + suffix
                                       for n in (PLUGIN, ARM64_PLUGIN, INSTALLER)
                                       for suffix in ("", ".sha256")))

    def test_password_is_in_no_file_of_the_build_tree(self):
        secret = PASSWORD.encode()
        for folder, _, names in os.walk(self.tree):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.isfile(path):
                    with open(path, "rb") as f:
                        self.assertNotIn(secret, f.read(), path)

    def test_installer_puts_the_signed_files_in_place_and_the_plugin_hands_over(self):
        prefix = Prefix(self)
        self.assertEqual(prefix.install(os.path.join(self.release, INSTALLER)), 0)
        installed = prefix.linux(INSTALLED_PLUGIN)
        with open(installed, "rb") as a, open(os.path.join(self.release, PLUGIN), "rb") as b:
            self.assertEqual(a.read(), b.read())
        # The uninstaller exists as a file only once installed: makensis packed it signed.
        self.check_signed(prefix.linux(OWN_FOLDER + "\\uninstall.exe"))

        # The hand-over tests again, on the installed copy, in the tests' own Wine prefix.
        def hand_over(plugin):
            return run([WINE_RUN, PLUGIN_TESTS,
                        "--gtest_filter=HandOver.*"],
                       env=dict(os.environ, KX_TEST_PLUGIN=plugin), timeout=240)
        result = hand_over(prefix.z(installed))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertRegex(result.stdout, r"\[  PASSED  \] [1-9][0-9]* tests?\.")
        self.assertNotIn("FAILED", result.stdout)
        # They do run the plug-in named: a name of nothing fails them. (Which is seen in their
        # output: a test program that crashes on the way may still end with status 0 here.)
        missing = hand_over(prefix.z(installed) + ".missing")
        self.assertRegex(missing.stdout, r"\[  FAILED  \] HandOver\.")

        # The signed uninstaller runs, in place so that its exit code comes back.
        status = prefix.run_batch(f'"{OWN_FOLDER}\\uninstall.exe" /S _?={OWN_FOLDER}')
        self.assertEqual(status, 0)
        self.assertFalse(os.path.exists(installed))

    def test_without_a_certificate_it_stops_and_says_what_to_set(self):
        pfx = os.path.join(self.work, "signer.pfx")
        password = os.path.join(self.work, "password.txt")
        missing = os.path.join(self.work, "missing.pfx")
        cases = [
            ({}, "KX_SIGN_PFX is not set"),
            ({"KX_SIGN_PFX": pfx}, "KX_SIGN_PASSWORD_FILE is not set"),
            ({"KX_SIGN_PASSWORD_FILE": password}, "KX_SIGN_PFX is not set"),
            ({"KX_SIGN_PFX": missing, "KX_SIGN_PASSWORD_FILE": password},
             "KX_SIGN_PFX names no file: " + missing),
        ]
        for variables, message in cases:
            with self.subTest(variables):
                result = self.build_signed(**variables)
                self.assertNotEqual(result.returncode, 0)
                output = " ".join((result.stdout + result.stderr).split())
                self.assertIn(message, output)
                self.assertIn("--target signed", output)
                self.assertEqual(self.unsigned_outputs(self.tree), self.unsigned_before)

    def test_unreachable_time_stamp_server_fails_and_leaves_no_release(self):
        # Nothing listens on the discard port here; a signature that was asked for a time
        # stamp must not be released without one.
        result = self.build_signed(KX_SIGN_PFX=os.path.join(self.work, "signer.pfx"),
                                   KX_SIGN_PASSWORD_FILE=os.path.join(self.work, "password.txt"),
                                   KX_SIGN_TIMESTAMP_URL="http://127.0.0.1:9/")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("timestamping failed", result.stdout + result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tree, "signed")))
        self.assertEqual(self.unsigned_outputs(self.tree), self.unsigned_before)


if __name__ == "__main__":
    TREE, BUILD, PLUGIN_TESTS = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
