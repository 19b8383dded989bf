#include "stores/FileRelayPaths.h"

#include "core/files/DataFolder.h"
#include "core/files/Utf8Mac.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStringList>

namespace {

// The characters that local names leave out (U+0000 included: no local name holds it).
bool isRemoved(ushort c)
{
    switch (c) {
    case 0: case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': case '\n': case '\r': case '\t':
        return true;
    default:
        return false;
    }
}

// A name that is its own local name without further thought: plain ASCII, none of the
// removed characters, short enough. Most device names are such.
bool isPlain(const QChar* name, int size)
{
    if (size > kMaxFileNameBytes)
        return false;
    for (int i = 0; i < size; ++i) {
        const ushort c = name[i].unicode();
        if (c >= 0x80 || isRemoved(c))
            return false;
    }
    return true;
}

bool hasRemoved(const QString& name)
{
    for (const QChar c : name) {
        if (isRemoved(c.unicode()))
            return true;
    }
    return false;
}

// One pass of the Mac decomposition, composed again in normalisation form C.
QString macComposed(const QString& text)
{
    return utf8mac_to(text).normalized(QString::NormalizationForm_C);
}

// The one text of every form of `piece`: composed, decomposed, and as a Mac file system
// decomposes either. The Mac table writes a few letters with another accent than
// Unicode's decomposition (the Greek tonos as U+030D, U+1FF4 on an omicron), so the text
// is composed before the Mac's decomposition is applied, and that is repeated until it no
// longer changes the text (one more pass at most for any single letter). `earlier`, when
// given, receives what earlier versions gave: the Mac decomposition of `piece` as it
// stands, composed.
QString oneForm(const QString& piece, QString* earlier)
{
    const QString composed = piece.normalized(QString::NormalizationForm_C);
    QString text = macComposed(composed);
    if (earlier)
        *earlier = composed == piece ? text : macComposed(piece);
    for (int pass = 0; pass < 4; ++pass) {
        QString again = macComposed(text);
        if (again == text)
            break;
        text = std::move(again);
    }
    return text;
}

// oneForm() of each part of the name between U+0000, which is kept where it stands.
QString normalised(const QString& name, QString* earlier = nullptr)
{
    QStringList pieces = name.split(QChar(0));
    QStringList earlierPieces;
    for (QString& piece : pieces) {
        QString before;
        piece = oneForm(piece, earlier ? &before : nullptr);
        earlierPieces << before;
    }
    if (earlier)
        *earlier = earlierPieces.join(QChar(0));
    return pieces.join(QChar(0));
}

// The coined local name of a normalised `name` (see localName()).
QString coined(const QString& name)
{
    // Text that UTF-8 cannot hold (a lone surrogate) is told apart by its code units.
    const QByteArray whole = name.isValidUtf16()
                                 ? name.toUtf8()
                                 : QByteArray(reinterpret_cast<const char*>(name.utf16()), name.size() * 2);
    const QString digest =
        QLatin1Char(_FileRelayPaths::kCoinedMark)
        + QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Sha256).toHex().left(32));
    QString kept;
    for (const QChar c : name) {
        if (!isRemoved(c.unicode()))
            kept += c;
    }
    const int dot = kept.lastIndexOf(QLatin1Char('.'));
    QString extension = dot > 0 ? kept.mid(dot) : QString();
    if (extension.toUtf8().size() > _FileRelayPaths::kExtensionBytes)
        extension.clear();
    // Neither hidden nor taken for a resource path (":..." in Qt) when it stands alone.
    QString stem = kept.left(kept.size() - extension.size());
    while (stem.startsWith(QLatin1Char('.')))
        stem.remove(0, 1);
    if (stem.isEmpty())
        stem = QStringLiteral("_");
    const int room = _FileRelayPaths::kLongNameBytes - digest.size() - extension.toUtf8().size();
    return g_cutToUtf8Bytes(stem, room) + digest + extension;
}

bool existsHere(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The local name of a normalised `name` (see localName()).
QString localNameOf(const QString& name)
{
    if (name.isValidUtf16() && !hasRemoved(name) && name.toUtf8().size() <= kMaxFileNameBytes)
        return name;
    return coined(name);
}

}  // namespace

_FileRelayPaths::_FileRelayPaths(const QDir& fileRelay)
    : m_root(QDir::cleanPath(fileRelay.absolutePath())), m_realRoot(QFileInfo(m_root).canonicalFilePath())
{
}

bool _FileRelayPaths::below(const QString& path) const
{
    return path.size() > m_root.size() && path.startsWith(m_root) && path.at(m_root.size()) == QLatin1Char('/');
}

bool _FileRelayPaths::inside(const QString& realPath) const
{
    return !realPath.isEmpty() && (realPath + QLatin1Char('/')).startsWith(m_realRoot + QLatin1Char('/'));
}

// A folder is inside when it resolves inside the root: a missing folder as its parent
// does, an existing one that is no link as its parent does, a link by where it leads.
// Below a folder that was missing nothing is looked up on disk again. The folders are
// taken from the root down and remembered only up to the first that is not inside, so
// that a path of many components costs no more than the folders on disk.
_FileRelayPaths::Place _FileRelayPaths::place(const QString& folder)
{
    if (folder == m_root)
        return Place::Inside;
    if (!below(folder))
        return Place::Outside;
    auto known = m_folders.constFind(folder);
    if (known != m_folders.constEnd())
        return known.value();
    Place result = Place::Inside;
    for (int end = m_root.size(); result == Place::Inside && end < folder.size();) {
        end = folder.indexOf(QLatin1Char('/'), end + 1);
        if (end < 0)
            end = folder.size();
        const QString step = folder.left(end);
        known = m_folders.constFind(step);
        if (known != m_folders.constEnd()) {
            result = known.value();
            continue;
        }
        const QFileInfo info(step);
        if (info.isSymLink())
            result = inside(info.canonicalFilePath()) ? Place::Inside : Place::Outside;
        else if (!info.exists())
            result = Place::Missing;
        m_folders.insert(step, result);
    }
    return result;
}

QString _FileRelayPaths::localName(const QString& component)
{
    if (isPlain(component.constData(), component.size()))
        return component;
    return localNameOf(normalised(component));
}

QString _FileRelayPaths::localPath(const QString& filename)
{
    QString path = m_root;
    path.reserve(m_root.size() + filename.size() + 16);
    path += QLatin1Char('/');
    const int first = path.size();
    int from = filename.startsWith(QLatin1Char('/')) ? 1 : 0;
    if (filename.midRef(from).startsWith(QLatin1String("~/"))) {
        path += QLatin1String("var/mobile/");
        from += 2;
    } else if (from == filename.size() || filename.at(from) == QLatin1Char('/')) {
        return QString();  // nothing left, or still absolute
    }
    bool otherForms = false;  // a component that may be on disk in another normalisation
    QHash<QString, QString> earlierNames;  // local name -> the one earlier versions gave, where they differ
    for (int start = from; start <= filename.size();) {
        int end = filename.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = filename.size();
        const QChar* component = filename.constData() + start;
        const int size = end - start;
        if (isPlain(component, size)) {
            if (size == 2 && component[0] == QLatin1Char('.') && component[1] == QLatin1Char('.'))
                return QString();
            path.append(component, size);
        } else {
            QString earlier;
            const QString name = normalised(QString(component, size), &earlier);
            const QString local = localNameOf(name);
            path += local;
            if (earlier != name)
                earlierNames.insert(local, localNameOf(earlier));
            otherForms = true;
        }
        if (end < filename.size())
            path += QLatin1Char('/');
        start = end + 1;
    }
    path = QDir::cleanPath(path);
    if (!below(path))
        return QString();
    if (m_realRoot.isEmpty())
        return path;  // nothing is on disk under the folder yet
    if (otherForms)
        path = existingForm(path, first, earlierNames);
    const Place folder = place(path.left(path.lastIndexOf(QLatin1Char('/'))));
    if (folder != Place::Inside)
        return folder == Place::Missing ? path : QString();
    const QFileInfo info(path);
    return info.isSymLink() && !inside(info.canonicalFilePath()) ? QString() : path;
}

QString _FileRelayPaths::existingForm(const QString& path, int first, const QHash<QString, QString>& earlierNames)
{
    if (existsHere(path))
        return path;
    QString found = path.left(first - 1);
    for (int start = first; start <= path.size();) {
        int end = path.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = path.size();
        const QStringRef component = path.midRef(start, end - start);
        const int folderEnd = found.size();
        found += QLatin1Char('/');
        found += component;
        if (!isPlain(component.constData(), component.size()) && !existsHere(found)) {
            QString entry = otherForm(found.left(folderEnd), component.toString());
            if (entry.isEmpty()) {
                entry = earlierNames.value(component.toString());
                if (!entry.isEmpty() && !existsHere(found.left(folderEnd + 1) + entry))
                    entry.clear();
            }
            if (entry.isEmpty())
                return found + path.midRef(end);  // a missing folder holds nothing
            found.truncate(folderEnd + 1);
            found += entry;
        }
        start = end + 1;
    }
    return found;
}

QString _FileRelayPaths::otherForm(const QString& folder, const QString& name)
{
    auto listed = m_otherForms.find(folder);
    if (listed == m_otherForms.end()) {
        QHash<QString, QString> forms;
        const QStringList entries =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        // Only names this mapping never writes: a coined copy (it holds a removed
        // character) stays the copy of its own device name.
        for (const QString& entry : entries) {
            const QString local = hasRemoved(entry) ? entry : localName(entry);
            if (local != entry && !forms.contains(local))
                forms.insert(local, entry);
        }
        listed = m_otherForms.insert(folder, forms);
    }
    return listed.value().value(name);
}
