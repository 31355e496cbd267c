// Page attributes: names and their defaults, the validation of names typed by the
// user, the head block (every line, hostile values, the longest cache time), the
// notifications and the copies made of attribute dictionaries.

#include "SiteTestSupport.h"

#include "QMMetaField.h"
#include "QMPageAsset.h"
#include "QMPageAttributes.h"

#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace sitetest;

namespace {

// Goes through the dictionary factory, so the fields get their values from the keys Name and
// Content. A null content is allowed: the keywords field in the golden test has one and comes out
// with an empty content attribute.
QMMetaFieldPtr metaField(const QString &name, const QString &content)
{
    return QMMetaField::metaFieldWithDictionary({{QStringLiteral("Name"), name}, {QStringLiteral("Content"), content}});
}

// The attribute values of every element of a head block, parsed as XML.
QList<QVariantMap> parsedHead(const QString &head)
{
    // The head block is a run of sibling elements, while XML allows a single root, so it is
    // wrapped in a head element that the loop then skips by name.
    QXmlStreamReader reader(QStringLiteral("<head>") + head + QStringLiteral("</head>"));
    QList<QVariantMap> elements;
    // atEnd() is also true after a parse error, so malformed input ends the loop with the elements
    // read so far instead of hanging it. That is why the error is checked afterwards.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() != QLatin1String("head")) {
            QVariantMap attributes;
            // The values arrive with their references already decoded, so callers compare them
            // with the plain text they set, not with the escaped form.
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                attributes.insert(attribute.name().toString(), attribute.value().toString());
            elements.append(attributes);
        }
    }
    // A parse error is recorded without stopping, so the list returned may be short. Callers have
    // to check its size before they index into it.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return elements;
}

}  // namespace

TEST(PageAttributes, NamesAndDefaults)
{
    QMDocument document;
    QMPagePtr home = makePage(&document, QStringLiteral("home"));
    QMPagePtr page = makePage(&document, QStringLiteral("page7"));
    // home goes in first and is the one treated below as the site's index page; page follows the
    // ordinary rules.
    document.addPage(home, nullptr);
    document.addPage(page, nullptr);
    QMPageAttributes &attributes = *page->attributes();

    // No filename has been set, so the names are built from the string given to makePage: page7
    // gives the file page7.html and the folder page7.
    EXPECT_EQ(attributes.filename(), QStringLiteral("page7.html"));
    EXPECT_EQ(attributes.filenameNoExt(), QStringLiteral("page7"));
    EXPECT_EQ(attributes.foldername(), QStringLiteral("page7"));
    EXPECT_EQ(attributes.filenameExt(), QStringLiteral("html"));
    // The class-wide defaults object has another fallback than a page in a document: index.html.
    EXPECT_EQ(QMPageAttributes::defaultPageAttributesObject()->filename(), QStringLiteral("index.html"));
    // New pages are UTF-8 (the strings table's "DefaultEncoding").
    EXPECT_EQ(attributes.charset(), QStringLiteral("utf-8"));
    EXPECT_EQ(attributes.output(), QStringLiteral("Default"));
    EXPECT_TRUE(attributes.credit());
    EXPECT_FALSE(attributes.expires());
    EXPECT_EQ(attributes.expiryQuantity(), 2);
    EXPECT_EQ(attributes.expiryUnit(), QStringLiteral("Months"));
    EXPECT_EQ(attributes.sidebarMode(), 1);
    EXPECT_TRUE(attributes.enabled());
    EXPECT_FALSE(attributes.changed());
    EXPECT_FALSE(attributes.xmlDecl());
    EXPECT_EQ(attributes.imageFormat(), QStringLiteral("Original"));
    EXPECT_EQ(attributes.imageQuality(), QStringLiteral("High"));
    // Reads the charset by key through Qt's property system, as code that only knows a QObject
    // would. It depends on the page exposing its attributes as a QObject pointer.
    EXPECT_EQ(page->property("attributes").value<QObject *>()->property("charset"), QStringLiteral("utf-8"));

    attributes.setFilename(QStringLiteral("about"));
    EXPECT_EQ(attributes.filename(), QStringLiteral("about.html"));
    attributes.setFilename(QStringLiteral("a.b.html"));
    // The name without extension is cut at the first dot, not the last: a.b.html gives a, not a.b.
    EXPECT_EQ(attributes.filenameNoExt(), QStringLiteral("a"));
    attributes.setFilename(QStringLiteral("contact.html"));
    // The plugin's extension changes after the name was set, yet the getter answers contact.php.
    // So the extension is worked out on reading, the plugin's one replaces the one in the stored
    // name, and filenameExtSetBy() tells where it came from.
    pluginOf(*page)->extension = QStringLiteral("php");
    EXPECT_EQ(attributes.filename(), QStringLiteral("contact.php"));
    EXPECT_EQ(attributes.filenameExtSetBy(), QStringLiteral("FilenameExtSetByPlugin"));

    // The index page has no folder and stays enabled.
    home->attributes()->setFoldername(QStringLiteral("somewhere"));
    // Setting a folder name on the index page does not fail; the getter just goes on answering
    // with an empty one.
    EXPECT_EQ(home->attributes()->foldername(), QString(QLatin1String("")));
    // The recorder is created only here, so the single record expected below cannot come from the
    // setters above.
    NotificationRecorder recorder({kQMPageExternalAttributeDidChangeNotification});
    // The value stays true, but one Enabled notification is still posted, so an observer that
    // reads the attribute again finds it unchanged.
    home->attributes()->setEnabled(false);
    EXPECT_TRUE(home->attributes()->enabled());
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].object.toMap().value(QStringLiteral("attribute")), QStringLiteral("Enabled"));

    // A stored page keeps its charset; one stored without it, or with a name not in the table, reads as Latin 1.
    attributes.setPageAttributes({{kQMPageEncodingKey, QStringLiteral("iso-8859-2")}});
    // Each setPageAttributes() call replaces the whole dictionary instead of merging into it.
    // After the empty one below, the charset is iso-8859-1, not the iso-8859-2 stored here.
    EXPECT_EQ(attributes.charset(), QStringLiteral("iso-8859-2"));
    attributes.setPageAttributes({});
    EXPECT_EQ(attributes.charset(), QStringLiteral("iso-8859-1"));
    // The stored name is matched by exact spelling: UTF-8 in upper case is not taken for utf-8 and
    // gets the fallback.
    attributes.setPageAttributes({{kQMPageEncodingKey, QStringLiteral("UTF-8")}});
    EXPECT_EQ(attributes.charset(), QStringLiteral("iso-8859-1"));
    // setEncoding() takes the readable title of an encoding, while charset() answers with the name
    // used in the page and charsetEncoding() with the enum value.
    attributes.setEncoding(QStringLiteral("Unicode (UTF-8)"));
    EXPECT_EQ(attributes.charset(), QStringLiteral("utf-8"));
    EXPECT_EQ(attributes.charsetEncoding(), QMStringEncoding::UTF8);
    // The stored spelling is Optimised and the one callers see is Optimized. Setter and getter
    // translate in opposite directions, so code that reads the stored value directly must expect
    // the s.
    attributes.setOutput(QStringLiteral("Optimized"));
    EXPECT_EQ(attributes.storedValue(kQMPageOutputKey), QStringLiteral("Optimised"));
    EXPECT_EQ(attributes.output(), QStringLiteral("Optimized"));
    // Both spellings give 2, and an unknown name gives 1, the same code as Tidied. The first row
    // is written as std::pair because the type of the other rows is deduced from it.
    for (const auto &[name, code] : {std::pair{"Default", 0}, {"Tidied", 1}, {"Optimised", 2}, {"Optimized", 2}, {"Other", 1}})
        EXPECT_EQ(QMPageAttributes::outputFromOutput(QString::fromLatin1(name)), code) << name;
    // Absent keys read as their getters say.
    EXPECT_TRUE(attributes.enabled());
    // The defaults of a new page are not consulted for keys missing from a stored one: credit was
    // true above and is now false, and the expiry quantity drops from 2 to 0. Enabled and the
    // image format have getters whose fallback equals the new page's value.
    EXPECT_FALSE(attributes.credit());
    EXPECT_EQ(attributes.sidebarMode(), 0);
    EXPECT_EQ(attributes.expiryQuantity(), 0);
    EXPECT_EQ(attributes.imageFormat(), QStringLiteral("Original"));
}

TEST(PageAttributes, Validation)
{
    QMDocument document;
    QMPagePtr home = makePage(&document, QStringLiteral("home"));
    QMPagePtr page = makePage(&document, QStringLiteral("p"));
    document.addPage(home, nullptr);
    document.addPage(page, nullptr);
    const QMPageAttributes &attributes = *page->attributes();
    // A QString can hold a NUL in the middle. Joining it in as a QChar keeps the characters after
    // it, so the validators see the full name and not one that ends at the NUL.
    const QChar nul(0);

    // One row of either table below. The folder loop never looks at after; the file loop compares
    // it only when code is 0.
    struct Case {
        const char *what;
        QString proposal;
        int code;  // 0: valid
        QString after;
    };
    // Fills the after column in rows where it is not compared, so its value has no effect on the
    // result.
    const QString keep;
    // Folder codes: 2 for bad characters and for the components . and .., 3 for reserved names, 5
    // for a slash in a name that does not begin with one. Absolute names are checked component by
    // component, so /walks/files is refused while /walks/profiles, which merely contains the word,
    // passes. Case does not matter for reserved names.
    const QList<Case> folders{
        {"empty", QString(QLatin1String("")), 0, keep},
        {"root", QStringLiteral("/"), 0, keep},
        {"absolute", QStringLiteral("/a/b"), 0, keep},
        {"absolute with dashes", QStringLiteral("/news/2008-09"), 0, keep},
        {"slash inside", QStringLiteral("a/b"), 5, keep},
        {"reserved", QStringLiteral("Images"), 3, keep},
        {"reserved prefix", QStringLiteral("QM_stuff"), 3, keep},
        {"reserved last component of an absolute name", QStringLiteral("/walks/files"), 3, keep},
        {"reserved inner component of an absolute name", QStringLiteral("/walks/Images/2008"), 3, keep},
        {"reserved first component of an absolute name", QStringLiteral("/qm_common/themes"), 3, keep},
        {"reserved word inside a component", QStringLiteral("/walks/profiles"), 0, keep},
        {"characters", QStringLiteral("my folder!"), 2, keep},
        {"parent", QStringLiteral(".."), 2, keep},
        {"current", QStringLiteral("."), 2, keep},
        {"parent inside an absolute name", QStringLiteral("/a/../../etc"), 2, keep},
        {"current inside an absolute name", QStringLiteral("/a/./b"), 2, keep},
        {"absolute parent", QStringLiteral("/.."), 2, keep},
        {"NUL", QStringLiteral("a") + nul + QStringLiteral("b"), 2, keep},
    };
    for (const Case &c : folders) {
        // The validators take the string by reference and may rewrite it, as the file names below
        // show, so each one works on a copy of the const row.
        QString proposal = c.proposal;
        platform::Error error;
        EXPECT_EQ(attributes.validateFoldername(proposal, &error), c.code == 0) << c.what;
        // The error is inspected only for refused names; nothing is expected of it when the name
        // is valid.
        if (c.code != 0) {
            EXPECT_EQ(error.code, c.code) << c.what;
            EXPECT_EQ(error.domain, QStringLiteral("PageAttributes")) << c.what;
        }
    }
    QString reserved = QStringLiteral("Images");
    platform::Error error;
    attributes.validateFoldername(reserved, &error);
    EXPECT_EQ(error.description, QStringLiteral("TheName'images' ReservedFolderName"));
    // For a path, the message quotes just the component at fault, in lower case: /walks/Files is
    // reported as files.
    QString reservedInside = QStringLiteral("/walks/Files");
    attributes.validateFoldername(reservedInside, &error);
    EXPECT_EQ(error.description, QStringLiteral("TheName'files' ReservedFolderName"));

    // File names use code 4 for slashes and bad characters alike, where folders tell them apart.
    // An accepted name may be completed: about becomes about.html, but a-b_c.htm keeps its own
    // extension because the plugin has not set one yet. An empty name is valid and stays empty.
    const QList<Case> files{
        {"empty", QString(QLatin1String("")), 0, QString(QLatin1String(""))},
        {"no extension", QStringLiteral("about"), 0, QStringLiteral("about.html")},
        {"plain", QStringLiteral("a-b_c.htm"), 0, QStringLiteral("a-b_c.htm")},
        {"slash", QStringLiteral("a/b.html"), 4, keep},
        {"characters", QStringLiteral("wh@t.html"), 4, keep},
        {"NUL", QStringLiteral("a") + nul + QStringLiteral(".html"), 4, keep},
    };
    for (const Case &c : files) {
        QString proposal = c.proposal;
        platform::Error fileError;
        EXPECT_EQ(attributes.validateFilename(proposal, &fileError), c.code == 0) << c.what;
        if (c.code != 0)
            EXPECT_EQ(fileError.code, c.code) << c.what;
        else
            EXPECT_EQ(proposal, c.after) << c.what;
    }
    // Once the plugin names an extension, validation replaces the typed one, so contact.html
    // becomes contact.php. The null error pointer shows that callers may leave the error out.
    pluginOf(*page)->extension = QStringLiteral("php");
    QString contact = QStringLiteral("contact.html");
    EXPECT_TRUE(attributes.validateFilename(contact, nullptr));
    EXPECT_EQ(contact, QStringLiteral("contact.php"));

    // A refused value is also corrected in place: off goes in false and comes back true, so a
    // caller can put the variable straight back into its control.
    bool off = false;
    EXPECT_FALSE(home->attributes()->validateEnabled(off, &error));
    EXPECT_TRUE(off);
    EXPECT_EQ(error.code, 1);
    // This domain is written with a space, while folder name errors use PageAttributes without
    // one. Code that compares domains has to use the right spelling for each.
    EXPECT_EQ(error.domain, QStringLiteral("Page Attributes"));
    EXPECT_EQ(error.description, QStringLiteral("You cannot disable the site index page"));
    // Has to be reset, because the refused call above turned it to true.
    off = false;
    EXPECT_TRUE(attributes.validateEnabled(off, nullptr));
    EXPECT_FALSE(off);
}

TEST(PageAttributes, HeadBlockGolden)
{
    QMDocument document;
    QMPagePtr page = makePage(&document, QStringLiteral("p"));
    document.addPage(page, nullptr);
    QMPageAttributes &attributes = *page->attributes();
    // The version is read from the class and filled into the expected text, so a new version needs
    // no change here. The assertion after it stops the test if the lookup fell back to Unknown,
    // which the comparisons below would otherwise accept on both sides.
    const QString version = QMPageAttributes::generatorVersion();
    ASSERT_NE(version, QStringLiteral("Unknown"));

    // Nothing wanted but the defaults (new pages are UTF-8).
    EXPECT_EQ(attributes.headersText(),
              QStringLiteral("<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />\n\t\t"
                             "<meta name=\"robots\" content=\"all\" />\n\t\t"
                             "<meta name=\"generator\" content=\"Quillmere\" />\n\t\t"
                             "<meta name=\"generatorversion\" content=\"%1\" />\n\t\t")
                  .arg(version));

    // Every line.
    attributes.setHeaders({metaField(QStringLiteral("keywords"), QString()),
                           metaField(QStringLiteral("Robots"), QStringLiteral("noindex"))});
    attributes.setEncoding(QStringLiteral("Unicode (UTF-8)"));
    // New pages do not expire, so the block above has no Cache-Control line. With this flag the
    // default of 2 Months applies.
    attributes.setExpires(true);
    document.model().setUseFavicon(true);
    document.model().setUseWebClipIcon(true);
    document.setSiteBaseURL(QStringLiteral("http://example.org"));
    // The page's own fields come first, in the order they were set. The field named Robots takes
    // the place of the default robots line although its case differs, so only one is written. A
    // month counts as 31 days: 2 * 31 * 86400 = 5356800 seconds.
    EXPECT_EQ(attributes.headersText(),
              QStringLiteral("<meta name=\"keywords\" content=\"\" />\n\t\t"
                             "<meta name=\"Robots\" content=\"noindex\" />\n\t\t"
                             "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />\n\t\t"
                             "<meta name=\"generator\" content=\"Quillmere\" />\n\t\t"
                             "<meta name=\"generatorversion\" content=\"%1\" />\n\t\t"
                             "<meta http-equiv=\"Cache-Control\" content=\"max-age=5356800, must-revalidate\" />\n\t\t"
                             "<link rel=\"icon\" href=\"http://example.org/favicon.ico\" type=\"image/x-icon\" />\n\t\t"
                             "<link rel=\"shortcut icon\" href=\"http://example.org/favicon.ico\" type=\"image/x-icon\" />\n\t\t"
                             "<link rel=\"apple-touch-icon\" href=\"http://example.org/apple-touch-icon.png\" />\n\t\t")
                  .arg(version));

    // Icon addresses and cache times.
    auto line = [&](const QString &start) {
        // Builds the block anew on each call, so it reflects setters that ran after the lambda was
        // made. The separator used here has to match the one between the lines of the block.
        for (const QString &part : attributes.headersText().split(QStringLiteral("\n\t\t")))
            if (part.startsWith(start))
                return part;
        // A line that is missing gives a null string, so the comparison fails with a readable
        // message.
        return QString();
    };
    // A base address with a trailing slash must not produce a double one; the address without it,
    // used above, gets one added. With no base address, the icon link starts at the root of the
    // server.
    document.setSiteBaseURL(QStringLiteral("http://example.org/site/"));
    EXPECT_EQ(line(QStringLiteral("<link rel=\"icon\"")),
              QStringLiteral("<link rel=\"icon\" href=\"http://example.org/site/favicon.ico\" type=\"image/x-icon\" />"));
    document.setSiteBaseURL(QString());
    EXPECT_EQ(line(QStringLiteral("<link rel=\"apple")), QStringLiteral("<link rel=\"apple-touch-icon\" href=\"/apple-touch-icon.png\" />"));
    // The expected seconds are kept as text and put into the whole line, so the comparison also
    // covers how the number is written out.
    struct Expiry {
        qint64 quantity;
        const char *unit;
        const char *maxAge;
    };
    // 3 Minutes is 3 * 60 = 180, and one of an unknown unit gives 1. 2000 Months would be
    // 5356800000 seconds and is capped at 2147483648, which is 2 to the power 31. Negative
    // quantities give 0. The last row would overflow 64 bits if it were multiplied before the
    // limit is applied.
    const Expiry expiries[] = {{2, "Months", "5356800"},     {1, "Fortnights", "1"}, {3, "Minutes", "180"},
                               {2000, "Months", "2147483648"}, {-3, "Days", "0"},
                               {std::numeric_limits<qint64>::max(), "Weeks", "2147483648"}};
    for (const Expiry &e : expiries) {
        attributes.setExpiryQuantity(e.quantity);
        attributes.setExpiryUnit(QString::fromLatin1(e.unit));
        EXPECT_EQ(line(QStringLiteral("<meta http-equiv=\"Cache-Control\"")),
                  QStringLiteral("<meta http-equiv=\"Cache-Control\" content=\"max-age=%1, must-revalidate\" />")
                      .arg(QLatin1String(e.maxAge)))
            << e.quantity << " " << e.unit;
    }
}

// Values from a stored document land in attributes: they come out escaped, and
// the block still parses with each value intact.
TEST(PageAttributes, HeadBlockEscapesHostileValues)
{
    QMDocument document;
    QMPagePtr page = makePage(&document, QStringLiteral("p"));
    document.addPage(page, nullptr);
    QMPageAttributes &attributes = *page->attributes();
    // The name tries to close its own attribute and open a second one. The content mixes tags,
    // bare ampersands, complete references and the unfinished &nope.
    const QString name = QStringLiteral("x\" onload=\"alert(1)");
    const QString content = QStringLiteral("</head><script>a && b</script> &amp; &#169; &#x1F600; &nope");
    const QString baseURL = QStringLiteral("http://e.org/\"><script>x</script>");
    attributes.setHeaders({metaField(name, content)});
    // Without an icon wanted, the base address would not appear in the block, and its quote and
    // tags would go unchecked.
    document.model().setUseFavicon(true);
    document.setSiteBaseURL(baseURL);

    const QString head = attributes.headersText();
    // An ampersand is escaped only where it does not begin a complete reference. The bare &&
    // becomes two &amp;, and &nope, which has no semicolon, becomes &amp;nope, while &#169; and
    // &#x1F600; pass through and are not escaped twice.
    EXPECT_TRUE(head.startsWith(QStringLiteral(
        "<meta name=\"x&quot; onload=&quot;alert(1)\" content=\"&lt;/head&gt;&lt;script&gt;a &amp;&amp; b&lt;/script&gt; "
        "&amp; &#169; &#x1F600; &amp;nope\" />")))
        << head.toStdString();
    EXPECT_FALSE(head.contains(QStringLiteral("<script")));
    const QList<QVariantMap> elements = parsedHead(head);
    // One field, then content type, robots, generator and generator version, then the two favicon
    // links make 7. The assertion guards the indexes used below, where 5 is the first icon link.
    ASSERT_EQ(elements.size(), 7);
    EXPECT_EQ(elements[0].value(QStringLiteral("name")), name);
    // References the author wrote stay references: the parser reads them as characters.
    EXPECT_EQ(elements[0].value(QStringLiteral("content")),
              QStringLiteral("</head><script>a && b</script> & \u00A9 \U0001F600 &nope"));
    EXPECT_EQ(elements[5].value(QStringLiteral("href")), baseURL + QStringLiteral("/favicon.ico"));
}

TEST(PageAttributes, NotificationsCarryTheirAttribute)
{
    QMDocument document;
    QMPagePtr page = makePage(&document, QStringLiteral("p"));
    document.addPage(page, nullptr);
    QMPageAttributes &attributes = *page->attributes();
    // Created after addPage(), so what adding the page posts is not recorded. It listens to all
    // three names, so a setter that posted under a second one as well would fail the count of one.
    NotificationRecorder recorder({kQMPageAttributeDidChangeNotification, kQMPageExternalAttributeDidChangeNotification,
                                   kQMPageChangedDidChangeNotification});
    // A change to run, the notification name it must post under, and the attribute named in the
    // posted object.
    struct Case {
        std::function<void()> change;
        QString name;
        const char *attribute;
    };
    const QString &A = kQMPageAttributeDidChangeNotification;
    const QString &E = kQMPageExternalAttributeDidChangeNotification;
    // File name, folder name, hidden and link target go out under the external name; changing the
    // group of a setter changes which observers hear it. The rows run in order on the same page,
    // and the checks after the loop rely on the file name, XML declaration and changed flag they
    // leave behind. The last row edits a field, which reports through the attributes that own it.
    const QList<Case> cases{
        {[&] { attributes.setFilename(QStringLiteral("x.html")); }, E, "Filename"},
        {[&] { attributes.setFoldername(QStringLiteral("f")); }, E, "Foldername"},
        {[&] { attributes.setHidden(true); }, E, "Hidden"},
        {[&] { attributes.setLinkOpensInNewWindow(true); }, E, "LinkTarget"},
        {[&] { attributes.setSidebar(QStringLiteral("s")); }, A, "Sidebar"},
        {[&] { attributes._setSidebar(QStringLiteral("t")); }, A, "Sidebar"},
        {[&] { attributes.setImageFormat(QString()); }, A, "ImageFormat"},
        {[&] { attributes.setXmlDecl(true); }, A, "XMLDecl"},
        {[&] { attributes.setPageSuffix(QStringLiteral("<!-- end -->")); }, A, "PageSuffix"},
        {[&] { attributes.setLastExported(QDateTime::currentDateTimeUtc()); }, A, "LastExported"},
        // Adding the page marked it changed.
        {[&] { attributes.setChanged(false); }, kQMPageChangedDidChangeNotification, "Changed"},
        {[&] { attributes.headers().value(0)->setName(QStringLiteral("n")); }, A, "MetaFields"},
    };
    // The last row takes the header at index 0, which would be a null pointer without this. What
    // the call itself posts is dropped by the clear() at the start of each round.
    attributes.setHeaders({metaField(QStringLiteral("a"), QStringLiteral("b"))});
    for (const Case &c : cases) {
        recorder.clear();
        c.change();
        ASSERT_EQ(recorder.records().size(), 1u) << c.attribute;
        const QVariantMap object = recorder.records()[0].object.toMap();
        EXPECT_EQ(recorder.records()[0].name, c.name) << c.attribute;
        EXPECT_EQ(object.value(QStringLiteral("attribute")), QString::fromLatin1(c.attribute));
        EXPECT_EQ(object.value(QStringLiteral("page")).value<QObject *>(), page.get());
        EXPECT_EQ(object.value(QStringLiteral("document")).value<QObject *>(), &document);
    }
    // Equal values that the getters compare post nothing.
    recorder.clear();
    attributes.setFilename(QStringLiteral("x.html"));
    // The flag is still false from the row in the table, so renaming the header field after it did
    // not mark the page as changed.
    attributes.setChanged(false);
    attributes.setXmlDecl(true);
    EXPECT_TRUE(recorder.records().empty());

    // Without a document only the attribute; the document's defaults without page.
    auto loose = std::make_shared<QMPageAttributes>();
    loose->setCredit(false);
    ASSERT_EQ(recorder.records().size(), 1u);
    // The whole list of keys is compared, so an additional page or document entry would fail as
    // well.
    EXPECT_EQ(NotificationRecorder::keys(recorder.records()[0]), QStringList{QStringLiteral("attribute")});
    recorder.clear();
    // The document's defaults belong to a document but to no page, so the object has two keys
    // where a page's attributes post three.
    document.defaultPageAttributes()->setDocument(&document);
    document.defaultPageAttributes()->setCredit(false);
    EXPECT_EQ(NotificationRecorder::keys(recorder.records()[0]),
              (QStringList{QStringLiteral("attribute"), QStringLiteral("document")}));
}

TEST(PageAttributes, CopiesAreIndependentAndClaimed)
{
    QMPagePtr first = QMPage::withPlugin(makePlugin(QStringLiteral("a")), nullptr);
    QMPagePtr second = QMPage::withPlugin(makePlugin(QStringLiteral("b")), nullptr);
    const QMMetaFieldPtr field = metaField(QStringLiteral("k"), QStringLiteral("v"));
    auto asset = std::make_shared<QMPageAsset>();
    asset->setName(QStringLiteral("file"));
    first->attributes()->setHeaders({field});
    first->attributes()->setExternalPageAssets({asset});
    // setHeaders() claims the very field it is given and makes no copy: its owner is now the
    // attributes of the first page.
    EXPECT_EQ(field->attributes(), first->attributes());

    // Passing one page's dictionary to another copies the fields and claims the copies. If they
    // were shared, the edit to the copy below would also change the first page.
    second->setPageAttributes(first->attributes()->pageAttributes());
    const QMMetaFieldPtr copied = second->attributes()->headers().value(0);
    ASSERT_TRUE(copied);
    EXPECT_NE(copied, field);
    EXPECT_EQ(copied->attributes(), second->attributes());
    EXPECT_EQ(second->attributes()->externalPageAssets().value(0)->attributes(), second->attributes());
    copied->setContent(QStringLiteral("changed"));
    EXPECT_EQ(field->content(), QStringLiteral("v"));

    QVariantMap selected = first->attributes()->pageAttributes();
    // Filters the map in place, keeping ticked keys. File name and page ID are not among them, so
    // the selection carries no identity from one page to another.
    QMPageAttributes::filterAttributes(selected, QMPageAttributes::pageAttributeSelection());
    EXPECT_FALSE(selected.contains(kQMPageFilenameKey));
    EXPECT_FALSE(selected.contains(kQMPageIDKey));
    EXPECT_TRUE(selected.contains(kQMPageHeadersKey));
    EXPECT_FALSE(selected.contains(kQMPageSidebarTitleKey));  // ticked but absent
    second->attributes()->updatePageAttributes(selected);
    // In contrast to setPageAttributes(), updatePageAttributes() leaves the fields it takes over
    // without an owner.
    EXPECT_EQ(second->attributes()->headers().value(0)->attributes(), nullptr);

    // Owner links never outlive their owner.
    QMMetaFieldPtr survivor = first->attributes()->headers().value(0);
    // Drops the test's only pointer to the page while the field lives on. The field's owner link
    // must then read as null and not point at freed attributes.
    first.reset();
    EXPECT_EQ(survivor->attributes(), nullptr);
    // Clearing the owner by hand is refused with an exception, even though the link is already
    // null.
    EXPECT_THROW(survivor->setAttributes(nullptr), platform::Exception);
}

TEST(PageAttributes, ClassDefaultsAndSelectionRows)
{
    const QVariantList rows = QMPageAttributes::pageAttributeSelection();
    ASSERT_EQ(rows.size(), 19);
    EXPECT_EQ(rows[2].toMap().value(QStringLiteral("name")), QStringLiteral("Don't Show"));
    EXPECT_FALSE(rows[4].toMap().value(QStringLiteral("enabled")).toBool());
    // The ticks are class-wide, and rows is a snapshot, so the list has to be fetched again to see
    // the change. The row is set back to the false it started with, because the copying test
    // filters with the same selection.
    QMPageAttributes::setPageAttributeSelectionRow(4, true);
    EXPECT_TRUE(QMPageAttributes::pageAttributeSelection()[4].toMap().value(QStringLiteral("enabled")).toBool());
    QMPageAttributes::setPageAttributeSelectionRow(4, false);

    // Kept for the restore below. The checks in between use EXPECT, not ASSERT, so a failure does
    // not skip it and leave changed defaults to later tests.
    const QVariantMap saved = QMPageAttributes::defaultPageAttributes();
    QVariantMap changed = saved;
    changed.insert(kQMPageOutputKey, QStringLiteral("Tidied"));
    changed.insert(kQMPageIDKey, QStringLiteral("x"));
    changed.insert(kQMPageFilenameKey, QStringLiteral("x.html"));
    QMPageAttributes::setDefaultPageAttributes(changed);
    QMPageAttributes made;
    EXPECT_EQ(made.output(), QStringLiteral("Tidied"));
    // ID and file name were in the dictionary handed over, but objects made from the defaults do
    // not have them. Otherwise all new pages would start with the same identity.
    EXPECT_FALSE(made.storedValue(kQMPageIDKey).isValid());
    EXPECT_FALSE(made.storedValue(kQMPageFilenameKey).isValid());
    QMPageAttributes::setDefaultPageAttributes(saved);
    EXPECT_EQ(QMPageAttributes().output(), QStringLiteral("Default"));
}
