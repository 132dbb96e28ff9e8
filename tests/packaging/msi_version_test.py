#!/usr/bin/env python3
"""The version scheme of the Windows Installer packages (packaging/make-msi.py): the
release major.minor.patch.build is the package version major.minor.(patch * 1000 + build),
which keeps the order of the releases in the three fields that Windows Installer compares,
and a release the scheme cannot hold fails the build.

    msi_version_test.py packaging/make-msi.py
"""
import importlib.machinery
import itertools
import sys
import types
import unittest

# make-msi.py has a dash in its name, so it is loaded from its path, not imported.
loader = importlib.machinery.SourceFileLoader("make_msi", sys.argv.pop(1))
make_msi = types.ModuleType(loader.name)
make_msi.__file__ = loader.path
sys.modules[loader.name] = make_msi  # (its dataclasses look their module up there)
loader.exec_module(make_msi)


def compared(package_version: str) -> tuple:
    """What Windows Installer compares of a ProductVersion: three fields."""
    return tuple(int(field) for field in package_version.split("."))[:3]


class VersionScheme(unittest.TestCase):
    def test_releases(self):
        for release, expected in [((10, 3, 0, 121), "10.3.121"),
                                  ((10, 0, 3, 0), "10.0.3000"),
                                  ((10, 3, 0, 122), "10.3.122"),
                                  ((0, 0, 0, 0), "0.0.0"),
                                  ((255, 255, 65, 535), "255.255.65535")]:
            with self.subTest(release=release):
                self.assertEqual(make_msi.msi_product_version(release), expected)

    def test_order_of_releases_is_kept(self):
        # Every pair of releases compares in the package versions as the releases do; a
        # rebuild (fourth field) is newer, not the same product.
        releases = [(10, 0, 3, 0), (10, 0, 3, 1), (10, 0, 4, 0), (10, 3, 0, 0), (10, 3, 0, 121),
                    (10, 3, 0, 122), (10, 3, 0, 999), (10, 3, 1, 0), (10, 3, 65, 535),
                    (11, 0, 0, 0)]
        for a, b in itertools.combinations(releases, 2):
            with self.subTest(a=a, b=b):
                pa = compared(make_msi.msi_product_version(a))
                pb = compared(make_msi.msi_product_version(b))
                self.assertEqual((a < b, a == b), (pa < pb, pa == pb))

    def test_releases_out_of_range_fail(self):
        for release in [(256, 0, 0, 0), (10, 256, 0, 0), (10, 3, 0, 1000), (10, 3, 66, 0),
                        (10, 3, 65, 536)]:
            with self.subTest(release=release):
                with self.assertRaises(make_msi.PackagingError):
                    make_msi.msi_product_version(release)


if __name__ == "__main__":
    unittest.main(verbosity=2)
