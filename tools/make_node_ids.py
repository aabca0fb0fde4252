#!/usr/bin/env python3
"""Writes MvNodeIds.h from the node tables' source, so that the enumerators and the
tables can never disagree.

    tools/make_node_ids.py main_dj/tables/MvNodeTables.cpp <output header>

nid_<node name> is the index of the node's row in g_nodeIdTable; each UI text id is
named as the language file names it (the index of its row in g_textIdNames), and the
row "_txt_none" (never a text) is txt_none; rows without a name get no enumerator.
"""
import re
import sys


def table_body(source, name):
    start = source.index(name)
    start = source.index("{", source.index("=", start)) + 1
    depth = 1
    i = start
    while depth:
        c = source[i]
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
        elif c == '"':  # skip string literals
            i = source.index('"', i + 1)
        i += 1
    return source[start:i - 1]


def strip_comments(text):
    return re.sub(r"//[^\n]*", "", text)


def main():
    source_path, output_path = sys.argv[1], sys.argv[2]
    source = open(source_path, encoding="utf-8").read()
    nodes = re.findall(r'\{\s*"([^"]*)"\s*,', strip_comments(table_body(source, "g_nodeIdTable[")))
    texts = re.findall(r'"([^"]*)"', strip_comments(table_body(source, "g_textIdNames[")))
    if not nodes or not texts:
        sys.exit("make_node_ids: tables not found in " + source_path)

    out = [
        "// Generated from MvNodeTables.cpp by tools/make_node_ids.py at build time: do not edit.",
        "// Node ids and UI text ids by name, for code that addresses nodes and texts by number:",
        "// nid_<node name> is that node's id, and each UI text id is named as the language",
        "// file names it.",
        "#pragma once",
        "",
        "enum MvNodeId : int {",
    ]
    seen = set()
    for index, name in enumerate(nodes):
        if name == "":
            continue  # an unused row has no name
        ident = "nid_" + name
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", ident) or ident in seen:
            sys.exit("make_node_ids: node name %r (row %d) is no usable identifier" % (name, index))
        seen.add(ident)
        out.append("    %s = %d," % (ident, index))
    out += ["};", "", "enum MvTextId : int {"]
    for index, name in enumerate(texts):
        if name == "_txt_none":
            out.append('    txt_none = %d,  // "_txt_none": never a text' % index)
            continue
        if name == "":
            continue  # an unused row has no name
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name) or name in seen:
            sys.exit("make_node_ids: text name %r (row %d) is no usable identifier" % (name, index))
        seen.add(name)
        out.append("    %s = %d," % (name, index))
    out += ["};", ""]
    text = "\n".join(out)
    with open(output_path, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
