"""Writes the test engine's stub classes from the SDK's own header.

make_stubs.py WEBVIEW2_H OUT_HPP INTERFACE...

For each interface named, a class Stub<Interface> that implements every
method of the interface and of the interfaces it extends (IUnknown aside):
each call is recorded with its plain arguments (flags, numbers, enums,
texts, rectangles) through stand_in::record(), setters and event
registrations answer S_OK, everything else E_NOTIMPL. The test engine
derives from these and writes by hand only what it acts on. Also a table of
every interface identifier in the header with its name, so that the record
shows which interfaces the program asked for.
"""
import re
import sys

header_path, out_path, *wanted = sys.argv[1:]
text = open(header_path, encoding="utf-8", errors="replace").read()

# The C++ declarations: "Name : public Base { public: virtual ... = 0; ... };"
interfaces = {}
for match in re.finditer(r"MIDL_INTERFACE\(\"[0-9a-fA-F-]+\"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{(.*?)\n\s*\};",
                         text, re.S):
    name, base, body = match.groups()
    methods = []
    for method in re.finditer(r"virtual\s+(?:/\*.*?\*/\s*)?HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0;",
                              body, re.S):
        method_name, params = method.groups()
        params = re.sub(r"/\*.*?\*/", "", params)
        params = " ".join(params.split())
        parts = [p.strip() for p in params.split(",")] if params and params != "void" else []
        methods.append((method_name, parts))
    interfaces[name] = (base, methods)


structs = set(re.findall(r"typedef struct (COREWEBVIEW2_\w+)", text))


def chain(name):
    out = []
    while name in interfaces:
        out.append(name)
        name = interfaces[name][0]
    return list(reversed(out))


def split_param(param):
    m = re.match(r"(.*?)(\w+)$", param)
    return m.group(1).strip(), m.group(2)


def record_value(kind, name):
    """The JSON of a plain argument, or None for one that is not recorded."""
    if "*" in kind or kind in structs:
        return None
    if kind == "LPCWSTR":
        return f"stand_in::text_of({name})"
    if kind == "BOOL":
        return f"{name} != FALSE"
    if kind == "RECT":
        return f"stand_in::rect_of({name})"
    if kind in ("int", "INT32", "UINT32", "INT64", "UINT64", "UINT", "double", "COLORREF") or kind.startswith("COREWEBVIEW2_"):
        return f"static_cast<double>({name})" if kind == "double" else f"static_cast<long long>({name})"
    return None


out = ["// Made by make_stubs.py from the SDK's WebView2.h. Do not edit.",
       "#pragma once", "", "#include <WebView2.h>", "", '#include "stand_in_record.hpp"', "",
       "namespace stand_in {", ""]
for name in wanted:
    if name not in interfaces:
        sys.exit(f"make_stubs: no interface {name} in {header_path}")
    levels = chain(name)
    out.append(f"// {' > '.join(levels)}")
    out.append(f"class Stub{name} : public {name} {{")
    out.append(" public:")
    for level in levels:
        for method, params in interfaces[level][1]:
            names = []
            fields = []
            for param in params:
                kind, pname = split_param(param)
                names.append(pname)
                value = record_value(kind, pname)
                if value:
                    fields.append(f'{{"{pname}", {value}}}')
            answer = "S_OK" if method.startswith(("put_", "add_", "remove_")) else "E_NOTIMPL"
            unused = "".join(f" (void){n};" for n in names)
            out.append(f"  HRESULT STDMETHODCALLTYPE {method}({', '.join(params)}) override {{")
            out.append(f"   {unused}")
            out.append(f'    record(object_name(), "{method}", Json::object({{{", ".join(fields)}}}));')
            out.append(f"    return {answer};")
            out.append("  }")
    out.append(" protected:")
    out.append("  virtual const char* object_name() const = 0;")
    out.append("};")
    out.append(f"inline const IID k{name}Chain[] = {{{', '.join('IID_' + l for l in levels)}}};")
    out.append("")

ids = sorted(set(re.findall(r"const IID (IID_ICoreWebView2\w*) =", text)))
out.append("// Every interface of the header, by identifier.")
out.append("inline const struct { const IID* iid; const char* name; } kInterfaceNames[] = {")
for iid in ids:
    out.append(f'    {{&{iid}, "{iid[4:]}"}},')
out.append("};")
out.append("")
out.append("}  // namespace stand_in")
open(out_path, "w").write("\n".join(out) + "\n")
