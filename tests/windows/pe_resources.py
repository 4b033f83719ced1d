"""What Windows and Explorer read from a Windows program's headers and
resources, checked against what the build puts there (windows_test.sh
resources):

  pe_resources.py EXE gui|console VERSION COPYRIGHT ICON_SIZE...

the subsystem; the manifest, parsed as XML: DPI-aware per monitor with the
system-wide fallback, the supported Windows versions, UTF-8 as the code page,
run as the invoker; the version block's numbers and strings; the icon group's
sizes, each image a PNG of its entry's size. Prints what it read; on the first
difference one line on stderr and exit code 1.
"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
SUBSYSTEMS = {"gui": 2, "console": 3}
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def read_pe(data):
    """The subsystem, and the resources as {(type, id): bytes} (first language)."""
    if data[:2] != b"MZ":
        fail("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail("no PE header")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        fail("not a 64-bit image")
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    resource_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
    table = optional + optional_size
    for i in range(sections):
        _, size, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if rva <= resource_rva < rva + max(size, raw_size):
            base = raw_offset + resource_rva - rva
            break
    else:
        fail("no resource section")

    def entries(offset):
        named, numbered = struct.unpack_from("<12xHH", data, base + offset)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            yield name, target

    resources = {}
    for kind, kind_target in entries(0):
        for ident, ident_target in entries(kind_target & 0x7FFFFFFF):
            _, leaf = next(entries(ident_target & 0x7FFFFFFF))
            data_rva, size = struct.unpack_from("<II", data, base + leaf)
            start = raw_offset + data_rva - rva
            resources[(kind, ident)] = data[start:start + size]
    return subsystem, resources


def version_block(data):
    """VS_VERSIONINFO: the fixed part's file and product versions, and the strings."""
    strings = {}

    def node(offset):
        length, value_length, kind = struct.unpack_from("<HHH", data, offset)
        end = offset + length
        key_end = data.index(b"\0\0", offset + 6)
        while (key_end - offset - 6) % 2:
            key_end = data.index(b"\0\0", key_end + 1)
        key = data[offset + 6:key_end].decode("utf-16-le")
        value = (key_end + 2 + 3) & ~3
        size = value_length * 2 if kind == 1 else value_length
        text = data[value:value + size].decode("utf-16-le").rstrip("\0") if kind == 1 else None
        child = (value + size + 3) & ~3
        children = []
        while child < end:
            children.append(node(child))
            child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3
        return key, value, text, children

    key, value, _, children = node(0)
    if key != "VS_VERSION_INFO":
        fail(f"the version block is {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", data, value)
    if signature != 0xFEEF04BD:
        fail("the version block has no fixed part")

    def walk(children):
        for key, _, text, grandchildren in children:
            if text is not None and not grandchildren:
                strings[key] = text
            walk(grandchildren)

    walk(children)
    numbers = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    return numbers(file_ms, file_ls), numbers(product_ms, product_ls), strings


def main():
    exe, kind, version, copyright_line, *sizes = sys.argv[1:]
    name = exe.replace("\\", "/").rsplit("/", 1)[-1].removesuffix(".exe")
    with open(exe, "rb") as file:
        subsystem, resources = read_pe(file.read())
    if subsystem != SUBSYSTEMS[kind]:
        fail(f"{name}: subsystem {subsystem}, not {kind} ({SUBSYSTEMS[kind]})")

    if (RT_MANIFEST, 1) not in resources:
        fail(f"{name}: no manifest (resource 1 of type 24)")
    root = ElementTree.fromstring(resources[(RT_MANIFEST, 1)])
    settings = {element.tag.split("}")[1]: (element.text or "").strip() for element in root.iter()
                if element.tag.endswith(("dpiAware", "dpiAwareness", "activeCodePage"))}
    supported = {element.get("Id") for element in root.iter() if element.tag.endswith("supportedOS")}
    level = next((element.get("level") for element in root.iter() if element.tag.endswith("requestedExecutionLevel")), None)
    print(f"{name}: manifest {settings}, {len(supported)} supported Windows versions, run as {level}")
    if settings.get("dpiAware") != "true/pm" or settings.get("dpiAwareness", "").split(",")[0].strip() != "PerMonitorV2":
        fail(f"{name}: the manifest does not declare per-monitor DPI awareness with the system-wide fallback")
    if settings.get("activeCodePage") != "UTF-8" or WINDOWS_10 not in supported or level != "asInvoker":
        fail(f"{name}: the manifest lacks UTF-8, Windows 10 among its versions or asInvoker")

    if (RT_VERSION, 1) not in resources:
        fail(f"{name}: no version block")
    file_version, product_version, strings = version_block(resources[(RT_VERSION, 1)])
    print(f"{name}: version {file_version}, {strings}")
    expected = {"ProductName": "tarnwick", "FileVersion": version, "ProductVersion": version, "InternalName": name,
                "OriginalFilename": f"{name}.exe", "LegalCopyright": copyright_line}
    for key, value in expected.items():
        if strings.get(key) != value:
            fail(f"{name}: {key} is {strings.get(key)!r}, not {value!r}")
    if not strings.get("FileDescription", "").startswith("tarnwick"):
        fail(f"{name}: the description {strings.get('FileDescription')!r} does not name tarnwick")
    if file_version != product_version or file_version != version + ".0":
        fail(f"{name}: the version numbers are {file_version} and {product_version}, not {version}.0")

    groups = [key for key in resources if key[0] == RT_GROUP_ICON]
    if not groups:
        fail(f"{name}: no icon")
    group = resources[groups[0]]
    reserved, kind_of_group, count = struct.unpack_from("<HHH", group, 0)
    found = []
    for i in range(count):
        width, height, _, _, _, bits, size, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        width, height = width or 256, height or 256
        image = resources.get((RT_ICON, ident), b"")
        if len(image) != size or image[:8] != b"\x89PNG\r\n\x1a\n":
            fail(f"{name}: the icon's {width}x{height} image is not a PNG of {size} bytes")
        if struct.unpack_from(">II", image, 16) != (width, height) or width != height or bits != 32:
            fail(f"{name}: the icon's {width}x{height} entry holds an image of another size or depth")
        found.append(width)
    print(f"{name}: icon of sizes {sorted(found)}")
    if sorted(found) != sorted(int(size) for size in sizes) or reserved != 0 or kind_of_group != 1:
        fail(f"{name}: the icon's sizes are {sorted(found)}, not {sizes}")


if __name__ == "__main__":
    main()
