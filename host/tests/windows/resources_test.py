"""The Windows executable's resources, read back from the built file.

resources_test.py VELMORA_GPS_EXE ICON_ICO VERSION

wrestool (icoutils) lists and extracts the resources: the version record
(fixed part and strings), icon group 32512 with the one 32 by 32 image of
icons/icon.ico, and the manifest's common-controls dependency.
"""
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

failures = []


def check(name, got, expected):
    if got != expected:
        failures.append(f"{name}: got {got!r}, expected {expected!r}")


def resource(exe, kind, name):
    out = subprocess.run(["wrestool", "-x", "--raw", f"--type={kind}", f"--name={name}", exe],
                         capture_output=True, check=True).stdout
    if not out:
        failures.append(f"no resource type {kind} name {name}")
    return out


def read_block(data, offset):
    """One VS_VERSIONINFO-style block: (key, value bytes, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    pos = offset + 6
    key_end = pos
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    size = value_length * 2 if kind == 1 else value_length
    value = data[pos:pos + size]
    pos = (pos + size + 3) & ~3
    children = []
    while pos < end:
        child = read_block(data, pos)
        children.append(child)
        pos = (child[3] + 3) & ~3
    return key, value, children, end


def version_strings(block):
    strings = {}
    for key, _, children, _ in block[2]:
        if key == "StringFileInfo":
            for table in children:
                for name, value, _, _ in table[2]:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    return strings


def main():
    exe, ico_path, version = sys.argv[1], sys.argv[2], sys.argv[3]
    listing = subprocess.run(["wrestool", "-l", exe], capture_output=True, text=True, check=True).stdout
    print(listing)

    # Version information.
    root = read_block(resource(exe, 16, 1), 0)
    check("version record key", root[0], "VS_VERSION_INFO")
    fixed = struct.unpack_from("<13I", root[1], 0)
    check("fixed signature", fixed[0], 0xFEEF04BD)
    major, minor, patch = (int(p) for p in version.split("."))
    check("file version", (fixed[2] >> 16, fixed[2] & 0xFFFF, fixed[3] >> 16, fixed[3] & 0xFFFF),
          (major, minor, patch, 0))
    check("product version", (fixed[4] >> 16, fixed[4] & 0xFFFF, fixed[5] >> 16, fixed[5] & 0xFFFF),
          (major, minor, patch, 0))
    strings = version_strings(root)
    for name, expected in [("FileVersion", version), ("ProductVersion", version),
                           ("ProductName", "Velmora GPS Live Analyzer"),
                           ("FileDescription", "Velmora GPS Live Analyzer"),
                           ("CompanyName", "rozizidiza")]:
        check(name, strings.get(name), expected)
    if "rozizidiza" not in strings.get("LegalCopyright", ""):
        failures.append(f"LegalCopyright does not name the maker: {strings.get('LegalCopyright')!r}")

    # Icon group 32512: one 32 by 32 image, 32 bits per pixel, the picture of icon.ico.
    group = resource(exe, 14, 32512)
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    check("icon group type", kind, 1)
    check("icon group images", count, 1)
    width, height, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6)
    check("icon size", (width, height, bits), (32, 32, 32))
    ico = open(ico_path, "rb").read()
    ico_count = struct.unpack_from("<H", ico, 4)[0]
    check("icon.ico images", ico_count, 1)
    ico_size, ico_offset = struct.unpack_from("<II", ico, 6 + 8)
    check("icon image bytes", resource(exe, 3, icon_id), ico[ico_offset:ico_offset + ico_size])
    check("icon image size field", size, ico_size)

    # The manifest: one dependency, the common controls 6.0.0.0.
    manifest = ET.fromstring(resource(exe, 24, 1))
    ns = {"a": "urn:schemas-microsoft-com:asm.v1"}
    identities = manifest.findall("a:dependency/a:dependentAssembly/a:assemblyIdentity", ns)
    check("manifest dependencies", len(identities), 1)
    if identities:
        attrs = identities[0].attrib
        for name, expected in [("type", "win32"), ("name", "Microsoft.Windows.Common-Controls"),
                               ("version", "6.0.0.0"), ("processorArchitecture", "*"),
                               ("publicKeyToken", "6595b64144ccf1df")]:
            check(f"manifest {name}", attrs.get(name), expected)

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("resources: ok")


if __name__ == "__main__":
    main()
