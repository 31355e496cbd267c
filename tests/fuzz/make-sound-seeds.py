#!/usr/bin/env python3
"""Writes sound inputs for a fuzz target into a folder, so that fuzzing starts from
what the readers accept as well as from the hostile inputs they refuse:
    make-sound-seeds.py <target> <folder>"""
import os
import plistlib
import struct
import sys
import zlib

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


def png(width, height):
    """A grey PNG of the size."""
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    rows = b''.join(b'\0' + b'\x80' * width for _ in range(height))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 0, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


GIF = b'GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,' \
      b'\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;'


def flat_wrapper(entries):
    """A file wrapper's flat form ("rtfd"): entry names, then lengths, then data."""
    out = b'rtfd' + struct.pack('<III', 0, len(entries) + 1, len(entries))
    for name, _ in entries:
        out += struct.pack('<I', len(name.encode())) + name.encode()
    for _, data in entries:
        out += struct.pack('<I', len(data))
    return out + b''.join(data for _, data in entries)


def name_record(name):
    return struct.pack('<II', 1, len(name.encode())) + name.encode()


def file_wrapper(name, contents):
    return flat_wrapper([('__@PreferredName@__', name_record(name)), ('__@UTF8PreferredName@__', name_record(name)),
                         ('__@FileContents@__', contents)])


def folder_wrapper(name, files):
    return flat_wrapper([('__@PreferredName@__', name_record(name))]
                        + [(n, file_wrapper(n, data)) for n, data in files])


def wrapper_object(a, flat):
    return a.obj('NSFileWrapper', NSFileWrapperData=a.add(flat))


def font(a, name='Helvetica-Bold', size=14.0):
    return a.obj('NSFont', NSName=a.add(name), NSSize=size, NSfFlags=16)


def colour(a, space, **components):
    return a.obj('NSColor', NSColorSpace=space, **components)


def date(a, seconds):
    return a.obj('NSDate', **{'NS.time': seconds})


def attachments(a):
    """Every kind of attachment the readers meet: plain, with a folder, and ours
    with its media attributes, cached image and stored file."""
    plain = a.obj('NSTextAttachment', NSFileWrapper=wrapper_object(a, file_wrapper('grey.png', png(4, 3))))
    return [('NSAttachment', plain), ('NSFont', font(a)),
            ('NSColor', colour(a, 1, NSRGB=a.add(b'0.2 0.4 0.6 1\0')))]


def our_attachment(a):
    attributes = a.dictionary([('scale', a.add(0.5)), ('lockratios', a.add(True)),
                               ('modified', date(a, 250000000.0))])
    ours = a.add({'$class': a.cls('QMTextAttachment'),
                  'NSFileWrapper': wrapper_object(a, file_wrapper('dot.gif', GIF)),
                  '$0': attributes, '$1': a.add(png(2, 2)),
                  '$2': wrapper_object(a, folder_wrapper('pictures', [('a.png', png(3, 2)), ('b.gif', GIF)]))})
    return [('NSAttachment', ours), ('NSBackgroundColor', colour(a, 3, NSWhite=a.add(b'0.9'))),
            ('NSColor', colour(a, 5, NSCMYK=a.add(b'0 1 1 0 1')))]


def tab_stops(a):
    tabs = [a.obj('NSTextTab', NSLocation=float(at), NSTextAlignment=kind) for at, kind in ((36, 0), (144, 2), (288, 1))]
    return [('NSParagraphStyle', paragraph_style(a, NSTabStops=a.array(tabs))), ('NSFont', font(a, 'Times-Roman', 11.0)),
            ('NSColor', colour(a, 2, NSRGB=a.add(b'1 0 0'))), ('QMCreated', date(a, -978307200.0))]


if target in ('archive', 'styledtext', 'xhtml'):
    styled_text('sound-list.as', '\t1.\t\u2022\tone\n\t2.\t\u2022\ttwo\n', nested_list)
    styled_text('sound-table.as', 'cell\n', table_cell)
    styled_text('sound-link.as', 'a <b>link</b> & more', link)
    styled_text('sound-attachment.as', '\ufffc', attachments)
    styled_text('sound-our-attachment.as', '\ufffc', our_attachment)
    styled_text('sound-tabs.as', 'name\tsize\tdate\n\u00e9t\u00e9\t12\t2008\n', tab_stops)
elif target == 'container':
    # The entries the fuzz target's package holds.
    index = {'Type': 'com.fernhollow.fuzz.site', 'VavaruvoFillings': [
        {'Files': ['a.txt', 'b.htmld'], 'Subsandwiches': ['sub'], 'Dictionary': {'Title': 'Home'}}]}
    with open(os.path.join(folder, 'sound-index.plist'), 'wb') as f:
        plistlib.dump(index, f)
elif target in ('typedstream', 'olddocument'):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
    import datetime  # noqa: E402
    import typedstream as ts  # noqa: E402
    shared = ['shared', 1]
    site = ['Title', '', '/Themes/Plain.qmtheme', [b'page'], {'Headers': [], 'StyleVariations': {'Plain': ts.Set(['A.b'])}},
            2.5, True, datetime.datetime(2008, 1, 2), ts.URL('a.html', ts.URL('http://example.com/')), shared, shared]
    text = ts.AttributedString('styled text', [(6, {'NSFont': ts.Font('Helvetica', 12.0), 'NSColor': ts.Color(1, 1.0, 0.5, 0.0, 1.0)}),
                                               (5, {'NSColor': ts.Color(3, 0.5)})])
    seeds = [('sound-site-big.typedstream', True, site), ('sound-site-little.typedstream', False, site)]
    if target == 'typedstream':
        seeds.append(('sound-text.typedstream', False, text))
    else:
        # The document forms, positional and wrapped, without pages (the target loads
        # no plug-in, so a page is left out once its plug-in is read) and with one.
        a = Archive()
        page = a.obj('QMPage', title=a.add('Home'), uniqueID=a.add('home'), buttonName=a.add('Home'),
                     themeName=a.add('Plain'), manifest=a.dictionary([]),
                     plugin=a.obj('QMStyledPlugin', ('QMAbstractPlugin',)))
        entry = plistlib.dumps({'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': {'root': page},
                                '$objects': a.objects}, fmt=plistlib.FMT_BINARY, sort_keys=False)
        empty = site[:3] + [[]] + site[4:]
        seeds = [('sound-document-big', True, empty), ('sound-document-little', False, empty),
                 ('sound-document-wrapped', False, {'Version': 2, 'Document': empty, 'PluginClasses': []}),
                 ('sound-document-page', False, site[:3] + [[entry]] + site[4:])]
    for name, big, root in seeds:
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(ts.Writer(big_endian=big).archive(root))
