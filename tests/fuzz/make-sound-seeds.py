#!/usr/bin/env python3
"""Writes sound inputs for a fuzz target into a folder, so that fuzzing starts from
what the readers accept as well as from the hostile inputs they refuse:
    make-sound-seeds.py <target> <folder>"""
import os
import plistlib
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fixtures', 'hostile'))
from _styled_text import UID, Archive, paragraph_style  # noqa: E402

target, folder = sys.argv[1], sys.argv[2]


def styled_text(name, text, make_attributes):
    a = Archive()
    a.write(os.path.join(folder, name), text, a.dictionary(make_attributes(a)))


def nested_list(a):
    lists = [a.obj('NSTextList', NSMarkerFormat=a.add(f)) for f in ('{decimal}', '{disc}')]
    return [('NSParagraphStyle', paragraph_style(a, NSTextLists=a.array(lists)))]


def table_cell(a):
    table = a.obj('NSTextTable', ('NSTextBlock',), NSNumCols=2)
    cell = a.obj('NSTextTableBlock', ('NSTextBlock',), NSTable=table, NSRowNum=0, NSColNum=1,
                 NSRowSpan=1, NSColSpan=1)
    return [('NSParagraphStyle', paragraph_style(a, NSTextBlocks=a.array([cell])))]


def link(a):
    url = a.obj('NSURL', **{'NS.base': UID(0), 'NS.relative': a.add('http://example.com/a?b=<c>')})
    return [('NSLink', url)]


if target in ('archive', 'styledtext', 'xhtml'):
    styled_text('sound-list.as', '\t1.\t\u2022\tone\n\t2.\t\u2022\ttwo\n', nested_list)
    styled_text('sound-table.as', 'cell\n', table_cell)
    styled_text('sound-link.as', 'a <b>link</b> & more', link)
elif target == 'container':
    # The entries the fuzz target's package holds.
    index = {'Type': 'com.fernhollow.fuzz.site', 'VavaruvoFillings': [
        {'Files': ['a.txt', 'b.htmld'], 'Subsandwiches': ['sub'], 'Dictionary': {'Title': 'Home'}}]}
    with open(os.path.join(folder, 'sound-index.plist'), 'wb') as f:
        plistlib.dump(index, f)
elif target == 'typedstream':
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
    import datetime  # noqa: E402
    import typedstream as ts  # noqa: E402
    shared = ['shared', 1]
    site = ['Title', '', '/Themes/Plain.qmtheme', [b'page'], {'Headers': [], 'StyleVariations': {'Plain': ts.Set(['A.b'])}},
            2.5, True, datetime.datetime(2008, 1, 2), ts.URL('a.html', ts.URL('http://example.com/')), shared, shared]
    text = ts.AttributedString('styled text', [(6, {'NSFont': ts.Font('Helvetica', 12.0), 'NSColor': ts.Color(1, 1.0, 0.5, 0.0, 1.0)}),
                                               (5, {'NSColor': ts.Color(3, 0.5)})])
    for name, big, root in [('sound-site-big.typedstream', True, site), ('sound-site-little.typedstream', False, site),
                            ('sound-text.typedstream', False, text)]:
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(ts.Writer(big_endian=big).archive(root))
