/*
 * Saves and loads a Properties tree as a JSON document with exactly three top-level members,
 * "format", "version" and "workspace"; each block becomes an object with a name, a parameter list,
 * attributes and child blocks. write first runs checkWritable, so nothing that read would refuse
 * or that JSON would alter is saved; toJson then serializes a scratch copy, because givenType
 * overwrites values while it probes them. read opens the file defensively, reads at most a bounded
 * size and hands the text to fromJson, which checks the top level and lets Reader rebuild the tree
 * recursively. Values JSON cannot carry exactly, such as large integers, NaN, infinities and
 * negative zero, travel as texts that the reader maps back.
 */
#include <Velantor/WorkspaceFile.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSaveFile>
#include <QString>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>

namespace Velantor {

namespace {

using PropertiesDetail::Attribute;
using PropertiesDetail::Value;

// Integers a double holds exactly and that no neighbour shares: inside this
// range a JSON number means the same integer to every reader.
constexpr std::int64_t kMaxSafeInteger = (std::int64_t(1) << 53) - 1;

bool fail(std::string* error, const std::string& why)
{
    // A null error pointer is allowed; callers that pass one receive the reason.
    if (error) *error = why;
    return false;
}

QString toQString(const std::string& text) { return QString::fromStdString(text); }

std::string toStd(const QString& text) { return text.toStdString(); }

// A text JSON carries unchanged: anything else would be altered on the way
// to the file or back. Besides bytes that are not UTF-8, that excludes a
// byte order mark at the start, which Qt drops when it reads the text.
bool isWritable(const std::string& text)
{
    // Any byte sequence that the UTF-8 round trip through QString does not reproduce exactly, in
    // size or in content, makes the text unwritable.
    const QByteArray back = toQString(text).toUtf8();
    return static_cast<std::size_t>(back.size()) == text.size() &&
           std::memcmp(back.constData(), text.data(), text.size()) == 0;
}

// A text from the file, fit for a message: on one line and short.
std::string shown(const std::string& text)
{
    constexpr std::size_t kMaxShown = 64;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The cut happens only at a byte that does not continue a UTF-8 sequence, so no multibyte
        // character is split; a 70-character ASCII name shows as its first 64 characters followed
        // by "...".
        if (out.size() >= kMaxShown && (c & 0xC0) != 0x80) return out + "...";
        // Control characters, newlines included, and DEL become '?', so a message stays on one
        // line.
        out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    return out;
}

// The name the file gives each kind of value.
struct KindName {
    PropertiesDetail::ParamType kind;
    const char* name;
};
// The table maps each value kind to its name in the file both ways; kindName answers "" for a kind
// not listed, and kindNamed answers Default for an unknown name, which param() then refuses.
constexpr KindName kKindNames[] = {
    {PropertiesDetail::Bool, "bool"},     {PropertiesDetail::Int, "int"},
    {PropertiesDetail::Double, "double"}, {PropertiesDetail::String, "text"},
    {PropertiesDetail::Vector, "list"},
};

const char* kindName(PropertiesDetail::ParamType kind)
{
    for (const KindName& k : kKindNames)
        if (k.kind == kind) return k.name;
    return "";
}

// Default for a name that is none of the kinds'.
PropertiesDetail::ParamType kindNamed(const std::string& name)
{
    for (const KindName& k : kKindNames)
        if (name == k.name) return k.kind;
    return PropertiesDetail::Default;
}

// ------------------------------------------------------------------ writing

// The display type a parameter was given, 0 for none. paramType() answers a
// type given as the value's own kind just like no type at all, yet the two
// compare unequal and differ once the value changes kind; a value of another
// kind tells them apart. block is a scratch copy: the value is overwritten.
int givenType(Properties& block, const std::string& key)
{
    const int reported = block.paramType(key);
    // A reported type that differs from the value's kind can only be an explicit one, since
    // paramType otherwise falls back to the kind, so it is returned at once.
    if (reported != PropertiesDetail::valueKind(*block.rawParam(key))) return reported;
    // Otherwise the value is switched to another kind, and if paramType still reports the old type
    // afterwards, the type was stored explicitly. For example, an int parameter typed Int still
    // reports Int after becoming a text, while an untyped one then reports String, so the result
    // is Default.
    if (std::holds_alternative<std::string>(*block.rawParam(key)))
        block.setParam(key, false);
    else
        block.setParam(key, std::string());
    return block.paramType(key) == reported ? reported : PropertiesDetail::Default;
}

QJsonValue doubleValue(double d)
{
    // JSON has no number for NaN or infinity, so these become the texts "nan", "inf" and "-inf",
    // which Reader::number maps back.
    if (std::isnan(d)) return QStringLiteral("nan");
    if (std::isinf(d)) return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // JSON writers, Qt's included, print negative zero as 0.
    if (d == 0 && std::signbit(d)) return QStringLiteral("-0");
    return d;
}

QJsonArray attributeList(const std::vector<Attribute>& attributes)
{
    QJsonArray list;
    for (const auto& a : attributes) list.append(QJsonArray{toQString(a.name), toQString(a.value)});
    return list;
}

QJsonObject writeBlock(Properties& block)
{
    QJsonObject out;
    out.insert("name", toQString(block.name()));
    QJsonArray params;
    for (const std::string& key : block.paramNames()) {
        QJsonObject param;
        param.insert("key", toQString(key));
        const Value& value = *block.rawParam(key);
        const PropertiesDetail::ParamType kind = PropertiesDetail::valueKind(value);
        param.insert("kind", kindName(kind));
        switch (kind) {
        case PropertiesDetail::Bool: param.insert("value", std::get<bool>(value)); break;
        case PropertiesDetail::Int: {
            const std::int64_t i = std::get<std::int64_t>(value);
            // Up to 2^53 - 1 (9007199254740991) in magnitude the integer goes out as a JSON
            // number; beyond that, 2^60 for example goes out as the text "1152921504606846976",
            // which wholeNumber accepts when reading.
            if (i >= -kMaxSafeInteger && i <= kMaxSafeInteger)
                param.insert("value", static_cast<double>(i));
            else
                param.insert("value", QString::number(static_cast<qlonglong>(i)));
            break;
        }
        case PropertiesDetail::Double:
            param.insert("value", doubleValue(std::get<double>(value)));
            break;
        case PropertiesDetail::String:
            param.insert("value", toQString(std::get<std::string>(value)));
            break;
        // The only remaining kind is the list of doubles, and each element is written like a
        // single double.
        default: {
            QJsonArray list;
            for (double d : std::get<std::vector<double>>(value)) list.append(doubleValue(d));
            param.insert("value", list);
            break;
        }
        }
        const auto attributes = block.paramAttributes(key);
        if (!attributes.empty()) param.insert("attributes", attributeList(attributes));
        // Last: it overwrites the value.
        if (const int type = givenType(block, key)) param.insert("type", type);
        params.append(param);
    }
    // Empty parameter, attribute and block lists are left out; the reader treats a missing member
    // as empty.
    if (!params.isEmpty()) out.insert("params", params);
    if (!block.attributes().empty()) out.insert("attributes", attributeList(block.attributes()));
    QJsonArray blocks;
    // Children are written in order and recursively, each as a nested object.
    for (Properties* child : block.subProperties()) blocks.append(writeBlock(*child));
    if (!blocks.isEmpty()) out.insert("blocks", blocks);
    return out;
}

// What write() refuses: a tree read() would refuse or a text JSON would alter.
bool checkWritable(const Properties& block, const std::string& parentPath, int depth,
                   std::string& why)
{
    // The path names the block in messages, built from the shown names from the root down, such as
    // "A/B/C".
    const std::string path =
        parentPath.empty() ? shown(block.name()) : parentPath + "/" + shown(block.name());
    // Depth counts the root as 1, as Reader does, so a tree that passes here also passes the
    // reader's depth check.
    if (depth > WorkspaceFile::kMaxDepth) {
        why = "block " + path + " is nested deeper than " +
              std::to_string(WorkspaceFile::kMaxDepth) + " levels";
        return false;
    }
    auto notUtf8 = [&](const std::string& what) {
        why = what + " of block " + path + " is not UTF-8 text or starts with a byte order mark";
        return false;
    };
    if (!isWritable(block.name())) return notUtf8("the name");
    for (const auto& a : block.attributes())
        if (!isWritable(a.name) || !isWritable(a.value)) return notUtf8("an attribute");
    const auto keys = block.paramNames();
    // This is the same limit that Reader applies to a block's parameter list.
    if (keys.size() > static_cast<std::size_t>(WorkspaceFile::kMaxParams)) {
        why = "block " + path + " has more than " + std::to_string(WorkspaceFile::kMaxParams) +
              " parameters";
        return false;
    }
    for (const std::string& key : keys) {
        if (!isWritable(key)) return notUtf8("a parameter name");
        const Value& value = *block.rawParam(key);
        // Only text values can fail here; numbers, booleans and lists carry no text.
        if (std::holds_alternative<std::string>(value) && !isWritable(std::get<std::string>(value)))
            return notUtf8("the value of " + shown(key));
        for (const auto& a : block.paramAttributes(key))
            if (!isWritable(a.name) || !isWritable(a.value))
                return notUtf8("an attribute of " + shown(key));
    }
    for (const Properties* child : block.subProperties())
        if (!checkWritable(*child, path, depth + 1, why)) return false;
    return true;
}

// ------------------------------------------------------------------ reading

class Reader {
public:
    // Reader keeps only a reference to the caller's message string; each refusal overwrites it and
    // returns false, so the first failure ends the read with its message kept.
    explicit Reader(std::string& why) : m_why(why) {}

    // A block found at `where` ("'workspace'", "blocks[2] of block A/B"), at
    // nesting level depth (the root is 1). siblingNames counts the names seen
    // before it among its siblings, so that repeated names show which one.
    bool block(const QJsonValue& value, const std::string& where, const std::string& parentPath,
               int depth, std::map<std::string, int>& siblingNames, Properties& out)
    {
        // The depth is checked before anything is parsed, so a deeply nested file stops at
        // kMaxDepth levels instead of recursing further.
        if (depth > WorkspaceFile::kMaxDepth)
            return refuse(where + ": blocks nested deeper than " +
                          std::to_string(WorkspaceFile::kMaxDepth) + " levels");
        if (!value.isObject()) return refuse(where + ": not an object");
        const QJsonObject object = value.toObject();
        if (!onlyMembers(object, {"name", "params", "attributes", "blocks"}, where)) return false;
        const QJsonValue name = object.value("name");
        if (!name.isString()) return refuse(where + ": 'name' is missing or not a text");
        // The name is stored before the rest is parsed, so messages about this block's contents
        // can name it.
        out.setName(toStd(name.toString()));
        std::string element = shown(out.name());
        // The counter counts each earlier sibling with this name, so three siblings named A are
        // shown as A, A[1] and A[2].
        if (const int seen = siblingNames[out.name()]++)
            element += "[" + std::to_string(seen) + "]";
        const std::string path = parentPath.empty() ? element : parentPath + "/" + element;
        const std::string self = "block " + path;

        if (object.contains("params")) {
            const QJsonValue params = object.value("params");
            if (!params.isArray()) return refuse(self + ": 'params' is not a list");
            const QJsonArray list = params.toArray();
            // Properties finds a key by walking its list, so that a hostile
            // file with a million parameters would keep the host busy for minutes.
            if (list.size() > WorkspaceFile::kMaxParams)
                return refuse(self + ": more than " + std::to_string(WorkspaceFile::kMaxParams) +
                              " parameters");
            // A failure in any parameter stops the whole read, and the message gives its index and
            // block.
            for (int i = 0; i < list.size(); ++i)
                if (!param(list.at(i), "params[" + std::to_string(i) + "] of " + self, out))
                    return false;
        }
        if (object.contains("attributes")) {
            std::vector<Attribute> attributes;
            if (!attributeList(object.value("attributes"), self, attributes)) return false;
            out.setAttributes(attributes);
        }
        if (object.contains("blocks")) {
            const QJsonValue blocks = object.value("blocks");
            if (!blocks.isArray()) return refuse(self + ": 'blocks' is not a list");
            const QJsonArray list = blocks.toArray();
            // Each level starts its own count of names, so repeated names are told apart only
            // among siblings.
            std::map<std::string, int> childNames;
            for (int i = 0; i < list.size(); ++i) {
                // The child is appended before it is parsed, which keeps the file's order; if
                // parsing fails, the partial tree is dropped, because fromJson reads into a tree
                // of its own.
                Properties& child = out.addSubProperties(std::string());
                if (!block(list.at(i), "blocks[" + std::to_string(i) + "] of " + self, path,
                           depth + 1, childNames, child))
                    return false;
            }
        }
        return true;
    }

private:
    bool refuse(const std::string& why)
    {
        m_why = why;
        return false;
    }

    bool onlyMembers(const QJsonObject& object, std::initializer_list<const char*> known,
                     const std::string& where)
    {
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool isKnown = false;
            // Each key is compared against the known names in turn; the lists hold only a few
            // entries.
            for (const char* k : known) isKnown = isKnown || it.key() == QLatin1String(k);
            // A misspelt member would otherwise drop what it holds without a word.
            if (!isKnown)
                return refuse(where + ": unknown member '" + shown(toStd(it.key())) + "'");
        }
        return true;
    }

    // A text read from the file that could not be written back unchanged is
    // refused here, so that every file read can be saved again as it was.
    bool text(const QJsonValue& value, std::string& out)
    {
        if (!value.isString()) return false;
        out = toStd(value.toString());
        // A text that fails the round trip is refused in the same way as a value that is not a
        // text at all.
        return isWritable(out);
    }

    bool attributeList(const QJsonValue& value, const std::string& where,
                       std::vector<Attribute>& out)
    {
        if (!value.isArray()) return refuse(where + ": 'attributes' is not a list");
        const QJsonArray list = value.toArray();
        for (int i = 0; i < list.size(); ++i) {
            const QJsonValue pair = list.at(i);
            Attribute a;
            // Each attribute must be a list of exactly two texts, such as ["unit", "mm"].
            if (!pair.isArray() || pair.toArray().size() != 2 ||
                !text(pair.toArray().at(0), a.name) || !text(pair.toArray().at(1), a.value))
                return refuse(where + ": attributes[" + std::to_string(i) +
                              "] is not a pair of texts");
            out.push_back(std::move(a));
        }
        return true;
    }

    static bool wholeNumber(const QJsonValue& value, std::int64_t& out)
    {
        if (value.isDouble()) {
            // Qt keeps a number written without fraction or exponent that fits
            // 64 bits as the exact integer; anything else only as a double.
            const QVariant exact = value.toVariant();
            // The exact integer keeps values beyond 2^53 intact, such as 9007199254740993.
            if (exact.userType() == QMetaType::LongLong) {
                out = exact.toLongLong();
                return true;
            }
            const double d = value.toDouble();
            // The negated test also refuses NaN; a double such as 1e300 or 2.5 is refused, while
            // 4.0 passes as 4.
            if (!(std::fabs(d) <= static_cast<double>(kMaxSafeInteger)) || d != std::trunc(d))
                return false;
            out = static_cast<std::int64_t>(d);
            return true;
        }
        if (!value.isString()) return false;
        const std::string digits = toStd(value.toString());
        // The text form is an optional minus followed only by digits: "-42" passes, while "", "-",
        // "+42", " 42" and "4.2" fail.
        const std::size_t first = !digits.empty() && digits[0] == '-' ? 1 : 0;
        if (digits.size() == first ||
            digits.find_first_not_of("0123456789", first) != std::string::npos)
            return false;
        errno = 0;
        const long long parsed = std::strtoll(digits.c_str(), nullptr, 10);
        // strtoll sets ERANGE for a value outside 64 bits, such as "9223372036854775808", which is
        // then refused rather than clamped.
        if (errno != 0) return false;
        out = parsed;
        return true;
    }

    static bool number(const QJsonValue& value, double& out)
    {
        if (value.isDouble()) {
            out = value.toDouble();
            // A JSON number must be finite; the special values come only as texts.
            return std::isfinite(out);
        }
        if (!value.isString()) return false;
        const QString t = value.toString();
        if (t == QLatin1String("nan")) {
            out = std::numeric_limits<double>::quiet_NaN();
        } else if (t == QLatin1String("inf")) {
            out = std::numeric_limits<double>::infinity();
        } else if (t == QLatin1String("-inf")) {
            out = -std::numeric_limits<double>::infinity();
        } else if (t == QLatin1String("-0")) {
            out = -0.0;
        } else {
            // Any other text, "1.5" among them, is refused: the only numbers written as texts are
            // the four forms doubleValue produces.
            return false;
        }
        return true;
    }

    bool param(const QJsonValue& value, const std::string& where, Properties& block)
    {
        if (!value.isObject()) return refuse(where + ": not an object");
        const QJsonObject object = value.toObject();
        if (!onlyMembers(object, {"key", "kind", "value", "type", "attributes"}, where))
            return false;
        std::string key;
        // The key must pass the same round-trip test as every other text.
        if (!text(object.value("key"), key))
            return refuse(where + ": 'key' is missing or not a text");
        // Properties holds one value per key: a second one would silently
        // replace the first.
        if (block.hasParam(key)) return refuse(where + ": duplicate key '" + shown(key) + "'");
        const QJsonValue kindValue = object.value("kind");
        if (!kindValue.isString()) return refuse(where + ": 'kind' is missing or not a text");
        const std::string kind = toStd(kindValue.toString());
        // A null value is still present, so "value": null passes this check and then fails the
        // kind's own test below.
        if (!object.contains("value")) return refuse(where + ": 'value' is missing");
        const QJsonValue v = object.value("value");
        auto wrongValue = [&](const std::string& expected) {
            return refuse(where + ": the value of kind " + kind + " is not " + expected);
        };
        constexpr const char* kNumberForms =
            "a number or one of \"nan\", \"inf\", \"-inf\", \"-0\"";
        // An unknown kind name maps to Default and lands in the default branch below.
        switch (kindNamed(kind)) {
        case PropertiesDetail::Bool:
            if (!v.isBool()) return wrongValue("true or false");
            block.setParam(key, v.toBool());
            break;
        case PropertiesDetail::Int: {
            std::int64_t i = 0;
            if (!wholeNumber(v, i)) return wrongValue("a whole 64-bit number");
            block.setParam(key, i);
            break;
        }
        case PropertiesDetail::Double: {
            double d = 0;
            if (!number(v, d)) return wrongValue(kNumberForms);
            block.setParam(key, d);
            break;
        }
        case PropertiesDetail::String: {
            std::string s;
            if (!text(v, s)) return wrongValue("a text");
            block.setParam(key, std::move(s));
            break;
        }
        case PropertiesDetail::Vector: {
            if (!v.isArray()) return wrongValue("a list");
            const QJsonArray list = v.toArray();
            std::vector<double> numbers;
            numbers.reserve(static_cast<std::size_t>(list.size()));
            for (int i = 0; i < list.size(); ++i) {
                double d = 0;
                if (!number(list.at(i), d))
                    return refuse(where + ": element " + std::to_string(i) +
                                  " of the list is not " + kNumberForms);
                numbers.push_back(d);
            }
            block.setParam(key, numbers);
            break;
        }
        default: return refuse(where + ": unknown kind '" + shown(kind) + "'");
        }
        if (object.contains("type")) {
            std::int64_t type = 0;
            // The type must be a JSON number, so a text such as "5" is refused here even though
            // wholeNumber would accept it; it must also fit an int.
            if (!wholeNumber(object.value("type"), type) || !object.value("type").isDouble() ||
                type < std::numeric_limits<int>::min() || type > std::numeric_limits<int>::max())
                return refuse(where + ": 'type' is not a whole number");
            // The value is set above first because setParamType ignores a key that does not exist
            // yet.
            block.setParamType(key, static_cast<int>(type));
        }
        if (object.contains("attributes")) {
            std::vector<Attribute> attributes;
            if (!attributeList(object.value("attributes"), where, attributes)) return false;
            // Likewise, setParamAttributes only touches an existing parameter.
            block.setParamAttributes(key, attributes);
        }
        return true;
    }

    std::string& m_why;
};

struct FileDescriptor {
    // Owns a POSIX file descriptor and closes it on every return from read(); a negative value
    // from a failed open is not closed.
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

QByteArray WorkspaceFile::toJson(const Properties& workspace, int version)
{
    // writeBlock needs a mutable tree because givenType overwrites values, so it works on this
    // copy and leaves the caller's tree untouched.
    Properties scratch(workspace);
    QJsonObject top;
    top.insert("format", kFormatName);
    // The version is the caller's number, written as a plain integer, so fromJson reads it back as
    // the exact integer it requires.
    top.insert("version", version);
    top.insert("workspace", writeBlock(scratch));
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

bool WorkspaceFile::fromJson(const QByteArray& text, Properties& workspace, int& savedVersion,
                             std::string* error)
{
    // The size is checked before parsing, so an oversized text never reaches the JSON parser.
    if (text.size() > kMaxFileSize) return fail(error, "larger than 16 MB");
    // A text of only whitespace gets its own message instead of a parse error.
    if (text.trimmed().isEmpty()) return fail(error, "the file is empty");
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(error, "not JSON: " + toStd(parseError.errorString()) + " at byte " +
                               std::to_string(parseError.offset));
    if (!document.isObject()) return fail(error, "the top level is not an object");
    const QJsonObject top = document.object();
    // Any member besides the three is refused, as Reader does inside blocks.
    for (auto it = top.begin(); it != top.end(); ++it)
        if (it.key() != QLatin1String("format") && it.key() != QLatin1String("version") &&
            it.key() != QLatin1String("workspace"))
            return fail(error, "unknown member '" + shown(toStd(it.key())) + "' at the top level");
    // Whole JSON values are compared, so a missing format and one that is not exactly this text
    // both fail.
    if (top.value("format") != QJsonValue(kFormatName))
        return fail(error,
                    std::string("not a workspace file ('format' is not \"") + kFormatName + "\")");
    if (!top.contains("version")) return fail(error, "'version' is missing");
    const QVariant version = top.value("version").toVariant();
    // Only an integer that Qt holds exactly passes, as described in wholeNumber: 2 passes, while
    // 2.0, -1 or the text "2" fails.
    if (version.userType() != QMetaType::LongLong || version.toLongLong() < 0 ||
        version.toLongLong() > std::numeric_limits<int>::max())
        return fail(error, "'version' is not a whole number from 0 to " +
                               std::to_string(std::numeric_limits<int>::max()));
    if (!top.contains("workspace")) return fail(error, "'workspace' is missing");

    std::string why;
    Reader reader(why);
    // Parsing goes into a local tree, so workspace and savedVersion change only when the whole
    // file was accepted.
    Properties tree;
    std::map<std::string, int> rootNames;
    if (!reader.block(top.value("workspace"), "'workspace'", std::string(), 1, rootNames, tree))
        return fail(error, why);
    workspace = std::move(tree);
    savedVersion = static_cast<int>(version.toLongLong());
    return true;
}

bool WorkspaceFile::read(const Filesystem::Path& path, Properties& workspace, int& savedVersion,
                         std::string* error)
{
    auto refuse = [&](const std::string& why) {
        return fail(error, "cannot read workspace " + path.string() + ": " + why);
    };
    // An empty path is refused before any system call, with a message that has no file name to
    // show.
    if (path.empty()) return fail(error, "cannot read workspace: no file name");
    // Non-blocking, so that a FIFO put in the file's place cannot hang the
    // host here; it is refused below as not a regular file.
    FileDescriptor file{
        ::open(path.string().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) return refuse(std::strerror(errno));
    struct stat st {};
    // fstat looks at the opened descriptor, so the checks apply to the very file that is then
    // read, even if the path is replaced meanwhile.
    if (::fstat(file.fd, &st) != 0) return refuse(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return refuse("it is a directory");
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    // Checking the reported size first avoids allocating a buffer for a file already known to be
    // too large.
    if (st.st_size > kMaxFileSize)
        return refuse("larger than 16 MB (" + std::to_string(st.st_size) + " bytes)");

    // Read up to one byte past the limit: the file may have grown since fstat.
    QByteArray text;
    // A 100-byte file, for example, gets a 101-byte buffer: read returns 100, then 0, and the text
    // is cut back to 100 bytes. A buffer that fills up means the file grew.
    text.resize(static_cast<int>(st.st_size) + 1);
    qint64 have = 0;
    for (;;) {
        if (have == text.size()) {
            if (text.size() > kMaxFileSize) return refuse("larger than 16 MB");
            // The buffer doubles up to kMaxFileSize + 1, and once that many bytes are in, the next
            // pass refuses the file.
            text.resize(static_cast<int>(std::min<qint64>(text.size() * 2LL, kMaxFileSize + 1)));
        }
        const ssize_t n =
            ::read(file.fd, text.data() + have, static_cast<std::size_t>(text.size() - have));
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(std::strerror(errno));
        if (n == 0) break;
        have += n;
    }
    // Shrinks the buffer to the bytes actually read, dropping the spare byte.
    text.truncate(static_cast<int>(have));

    std::string why;
    // refuse prefixes the reason from fromJson with the path.
    if (!fromJson(text, workspace, savedVersion, &why)) return refuse(why);
    return true;
}

bool WorkspaceFile::write(const Filesystem::Path& path, const Properties& workspace,
                          std::string* error)
{
    auto refuse = [&](const std::string& why) {
        return fail(error, "cannot write workspace " + path.string() + ": " + why);
    };
    if (path.empty()) return fail(error, "cannot write workspace: no file name");
    std::string why;
    // The tree is checked before it is serialized, so an unwritable tree is refused without
    // touching the file.
    if (!checkWritable(workspace, std::string(), 1, why)) return refuse(why);
    const QByteArray text = toJson(workspace, kFormatVersion);
    // This is the same size limit that read() applies, so a file written here is not refused for
    // its size when read.
    if (text.size() > kMaxFileSize) return refuse("it would be larger than 16 MB");

    // QSaveFile writes a temporary file next to the target, syncs it and
    // renames it over the target only when everything was written.
    QSaveFile file(toQString(path.string()));
    if (!file.open(QIODevice::WriteOnly)) return refuse(toStd(file.errorString()));
    if (file.write(text) != text.size()) {
        const std::string cause = toStd(file.errorString());
        // cancelWriting makes QSaveFile discard what was written, so the target keeps its previous
        // contents.
        file.cancelWriting();
        return refuse(cause);
    }
    if (!file.commit()) return refuse(toStd(file.errorString()));
    return true;
}

}  // namespace Velantor
