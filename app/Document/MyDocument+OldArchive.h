// Part of the body of class MyDocument (included inside it): old single-file
// documents. The file is a typedstream or a keyed archive (its first 13 bytes
// tell which) whose root is the positional list of the site's settings and pages,
// bare or wrapped in {"Version": 2, "Document": list, "PluginClasses": ...}. Each
// page is a keyed archive of its QMPage inside the list. Opening reads it into
// this document, which then saves in the current format only; the old writer
// serves a request for the old format's bytes.

public:
    // Reads the old document at `path` and ends the loading; the document is then
    // bound to the path with the extension "qmsw" (none when that is the file
    // itself) and asks before its first save. False, with the error naming what
    // failed, when the file holds no document of this kind.
    bool readOldDocumentFromPath(const QString &path, platform::Error *error);
    // Reads the file's bytes into this document (on a worker when called on the
    // main thread); queues the large-document and missing-plug-in alerts. False,
    // with the error ("Invalid File Format: ..."), when the root cannot be read;
    // what was read before a failure stays.
    bool loadDocumentData(const QByteArray &data, platform::Error *error);
    // Reads the positional list with the descriptions of missing plug-in classes;
    // answers the names of the classes that placeholders stand in for. Throws
    // "Invalid File Format" when a required position is missing or unusable.
    QSet<QString> loadDocumentDataOldStyle(const QVariantList &list, const QVariantMap &missingPluginClasses,
                                           qint64 *totalPageBytes = nullptr);
    // The wrapped form; throws "Invalid File Format" for a wrong version or list.
    void loadDocumentDataNewStyle(const QVariantMap &root, QMMissingPluginsInformation *missing);
    // The entries of `classes` whose class the running program does not have.
    static QVariantMap missingDocumentPluginClassInformation(const QVariantMap &classes);
    // Total bytes of page entries above which opening offers to normalise images:
    // ⌊memory/10 + 25⌋ megabytes (single precision), in 64 bits.
    static qint64 largeDocumentSizeInBytes();
    static qint64 largeDocumentSizeInBytesForMemory(qint64 megabytes);
    // Where the installed memory in megabytes comes from (tests make a small one);
    // none restores the system's.
    static void setPhysicalMemoryProvider(std::function<qint64()> provider);
    void alertLargeFile(qint64 totalBytes);

    // The old format's list and its wrapped keyed archive. Throw platform::Exception
    // naming the page that cannot be written.
    QVariantList saveDocumentOldStyleArray() const;
    QByteArray saveDocumentData() const;
    // Class name -> description of each plug-in class the pages use.
    QVariantMap documentPluginClassInformation() const;

private:
    // `skipped` gets what the old archive's styled text could not keep (pictures).
    bool loadDocumentDataOnWorker(const QByteArray &data, platform::Error *error, QMMissingPluginsInformation *missing,
                                  qint64 *totalPageBytes, FHVavaruvoSkippedEntries *skipped);
    void readOldTreeEntry(const QString &entry);

public:
