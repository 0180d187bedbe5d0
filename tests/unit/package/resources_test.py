#!/usr/bin/env python3
"""Reads the Windows resources linked into VantorLauncher.exe, as Explorer and Windows read them,
and checks them against the build: the icon's images (every size, and each the logo the right
way up), the version information (the build's version and maker), and the manifest's settings.
    resources_test.py LAUNCHER_EXE VERSIONS_ENV
Uses icoutils (wrestool, icotool) and ImageMagick's convert."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def resource(exe, kind, raw=True):
    """The bytes of the program's one resource of that type (wrestool's number)."""
    args = ["wrestool", "-x", "-t", str(kind)] + (["--raw"] if raw else []) + [exe]
    return subprocess.run(args, stdout=subprocess.PIPE, check=True).stdout


def version_blocks(data, offset=0, end=None):
    """The VS_VERSIONINFO tree: a list of (key, value bytes, value type, children)."""
    end = len(data) if end is None else end
    blocks = []
    while offset + 6 <= end:
        length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            break
        key_end = offset + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[offset + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        # A text value's length counts UTF-16 units, a binary one's bytes.
        size = value_length * 2 if value_type == 1 else value_length
        value = data[value_at:value_at + size]
        children_at = (value_at + size + 3) & ~3
        blocks.append((key, value, value_type, version_blocks(data, children_at, offset + length)))
        offset = (offset + length + 3) & ~3
    return blocks


def check_version(exe, versions):
    root = version_blocks(resource(exe, 16))
    check(len(root) == 1 and root[0][0] == "VS_VERSION_INFO", "no VS_VERSION_INFO")
    if not root:
        return
    _, fixed, _, children = root[0]
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    check(signature == 0xFEEF04BD, "the fixed version information has no signature")
    numbers = ",".join(str(n) for n in (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF))
    dotted = versions["LAUNCHER_VERSION_DOTTED"]
    check(numbers == dotted.replace(".", ","), "file version %s, the build's is %s" % (numbers, dotted))
    check((product_ms, product_ls) == (file_ms, file_ls), "the product version differs from the file version")
    strings = {}
    for key, _, _, tables in children:
        if key == "StringFileInfo":
            for _, _, _, values in tables:
                for name, value, _, _ in values:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    expected = {
        "ProductName": "Vantor",
        "ProductVersion": versions["LAUNCHER_VERSION"],
        "FileVersion": dotted,
        "CompanyName": versions["COMPANY_NAME"],
        "LegalCopyright": versions["COPYRIGHT"],
        "OriginalFilename": "VantorLauncher.exe",
    }
    for name, value in expected.items():
        check(strings.get(name) == value, "%s is %r, the build's is %r" % (name, strings.get(name), value))


def check_manifest(exe):
    text = resource(exe, 24).decode("utf-8")
    try:
        root = ET.fromstring(text)
    except ET.ParseError as error:
        failures.append("the manifest is not XML: %s" % error)
        return
    found = {}
    for element in root.iter():
        name = element.tag.split("}")[-1]
        if name == "requestedExecutionLevel":
            found["level"] = element.get("level")
        elif name == "supportedOS":
            found.setdefault("os", []).append(element.get("Id"))
        elif name in ("dpiAware", "dpiAwareness", "longPathAware", "activeCodePage"):
            found[name] = (element.text or "").strip()
    expected = {
        "level": "asInvoker",
        "os": ["{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"],  # Windows 10 and 11
        "dpiAware": "true/pm",
        "dpiAwareness": "PerMonitorV2",
        "longPathAware": "true",
        "activeCodePage": "UTF-8",
    }
    for name, value in expected.items():
        check(found.get(name) == value, "the manifest's %s is %r, not %r" % (name, found.get(name), value))


def check_icon(exe, folder):
    ico = os.path.join(folder, "launcher.ico")
    with open(ico, "wb") as f:
        f.write(resource(exe, 14, raw=False))  # the icon group, put together again as an .ico file
    listing = subprocess.run(["icotool", "-l", ico], stdout=subprocess.PIPE, text=True, check=True).stdout
    sizes = []
    for line in listing.splitlines():
        width = int(re.search(r"--width=(\d+)", line).group(1))
        height = int(re.search(r"--height=(\d+)", line).group(1))
        depth = int(re.search(r"--bit-depth=(\d+)", line).group(1))
        check(width == height and depth == 32, "an icon image of %dx%d at %d bits" % (width, height, depth))
        sizes.append(width)
    check(sorted(sizes) == [16, 24, 32, 48, 64, 256], "the icon's sizes are %r" % sizes)
    subprocess.run(["icotool", "-x", "-o", folder, ico], check=True)
    for name in sorted(os.listdir(folder)):
        match = re.match(r"launcher_\d+_(\d+)x\d+x32\.png$", name)
        if match:
            check_logo(os.path.join(folder, name), int(match.group(1)))


def check_logo(png, size):
    """The logo's V, the right way up: the outer squares of the top row lit and of the bottom row
    dark, the inner ones the other way round; the corners (mostly) clear, the middle of the tile opaque."""
    rgba = subprocess.run(["convert", png, "-depth", "8", "rgba:-"], stdout=subprocess.PIPE, check=True).stdout
    check(len(rgba) == size * size * 4, "the %d-pixel image decodes to %d bytes" % (size, len(rgba)))
    if len(rgba) != size * size * 4:
        return

    def pixel(x, y):
        return rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]

    def brightest(cx, cy):
        return max(min(pixel(x, y)[:3]) for x in range(cx - 1, cx + 2) for y in range(cy - 1, cy + 2))

    # The rounded corners: at 16 px the curve still covers a little of the corner pixel.
    check(pixel(0, 0)[3] < 128 and pixel(size - 1, size - 1)[3] < 128, "%d px: the corners are not clear" % size)
    check(pixel(size // 2, size // 2)[3] == 255, "%d px: the tile is not opaque" % size)
    pitch = size * (1 - 12 / 71) / 4  # the grid's pitch: the tile less its inset on either side
    for j in range(4):
        for k in range(4):
            lit = (k in (0, 3)) if j < 2 else (k in (1, 2))
            at = lambda i: int(size / 2 + (i - 1.5) * pitch)
            value = brightest(at(k), at(j))
            check(value > 200 if lit else value < 100,
                  "%d px: square (%d, %d) should be %s, its brightest pixel is %d" % (size, j, k, "lit" if lit else "dark", value))


def main():
    exe, versions_env = sys.argv[1], sys.argv[2]
    with open(versions_env, encoding="utf-8") as f:
        versions = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line and not line.startswith("#"))
    check_version(exe, versions)
    check_manifest(exe)
    with tempfile.TemporaryDirectory() as folder:
        check_icon(exe, folder)
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("the icon, the version information (%s) and the manifest are the build's" % versions["LAUNCHER_VERSION"])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
