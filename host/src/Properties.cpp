/*
 * Implements a named tree of configuration data. Each Properties node holds parameters in
 * insertion order, and each parameter has a variant value (bool, 64-bit integer, double, text or
 * list of doubles), a display type and attributes; a node also holds block attributes and owned
 * child blocks. Lookups walk these lists in order and the first match wins, and paramFor creates a
 * parameter on its first write. The convert overloads turn a stored value into a requested C++
 * type, allowing some changes of kind and refusing those that would lose the value.
 */
#include <Velantor/Properties.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace Velantor {

using PropertiesDetail::Value;

Properties::Properties(std::string name) : m_name(std::move(name)) {}

// The name is copied here and everything else in copyFrom, which copies children deeply.
Properties::Properties(const Properties& other) : m_name(other.m_name) { copyFrom(other); }

Properties& Properties::operator=(const Properties& other)
{
    if (this != &other) {
        m_name = other.m_name;
        copyFrom(other);
    }
    return *this;
}

Properties::Properties(Properties&&) noexcept = default;
Properties& Properties::operator=(Properties&&) noexcept = default;
// Move operations transfer the child pointers, so references to sub-blocks keep pointing at the
// same nodes in the moved-to object.
Properties::~Properties() = default;

void Properties::copyFrom(const Properties& other)
{
    if (this == &other) return;
    // Build the copy first: other may be one of our own sub-blocks.
    std::vector<std::unique_ptr<Properties>> children;
    children.reserve(other.m_children.size());
    // Each child is copied recursively through the copy constructor, so the new tree shares no
    // node with other.
    for (const auto& c : other.m_children) children.push_back(std::make_unique<Properties>(*c));
    m_params = other.m_params;
    m_attributes = other.m_attributes;
    // Assigning the children last destroys the old ones only after everything needed from other
    // has been copied out.
    m_children = std::move(children);
}

// The block name is kept; only parameters, attributes and children are dropped.
void Properties::clear()
{
    m_params.clear();
    m_attributes.clear();
    m_children.clear();
}

Properties::Param* Properties::findParam(const std::string& key)
{
    for (auto& p : m_params)
        if (p.key == key) return &p;
    return nullptr;
}

const Properties::Param* Properties::findParam(const std::string& key) const
{
    for (const auto& p : m_params)
        if (p.key == key) return &p;
    return nullptr;
}

Properties::Param& Properties::paramFor(const std::string& key)
{
    if (Param* p = findParam(key)) return *p;
    // A new parameter starts as an empty text with the default type and no attributes, and is
    // appended after every existing one.
    m_params.push_back(Param{key, Value(std::string()), PropertiesDetail::Default, {}});
    return m_params.back();
}

const Value* Properties::rawParam(const std::string& key) const
{
    const Param* p = findParam(key);
    return p ? &p->value : nullptr;
}

void Properties::setRaw(const std::string& key, Value value)
{
    paramFor(key).value = std::move(value);
}

bool Properties::removeParam(const std::string& key)
{
    for (auto it = m_params.begin(); it != m_params.end(); ++it)
        if (it->key == key) {
            // paramFor never adds a second entry for a key, so removing the first match removes
            // the key.
            m_params.erase(it);
            return true;
        }
    return false;
}

std::vector<std::string> Properties::paramNames() const
{
    std::vector<std::string> names;
    names.reserve(m_params.size());
    for (const auto& p : m_params) names.push_back(p.key);
    return names;
}

void Properties::setParamType(const std::string& key, int type)
{
    // Typing a parameter that is not there yet would create an empty text
    // parameter nobody asked for; only existing parameters are typed.
    if (Param* p = findParam(key)) p->type = type;
}

int Properties::paramType(const std::string& key) const
{
    const Param* p = findParam(key);
    if (!p) return PropertiesDetail::Default;
    // An explicit type wins; otherwise the type is the value's own kind, and a missing key reports
    // Default.
    if (p->type != PropertiesDetail::Default) return p->type;
    return PropertiesDetail::valueKind(p->value);
}

void Properties::setParamAttributes(const std::string& key,
                                    const std::vector<Attribute>& attributes)
{
    if (Param* p = findParam(key)) p->attributes = attributes;
}

std::vector<PropertiesDetail::Attribute> Properties::paramAttributes(const std::string& key) const
{
    const Param* p = findParam(key);
    return p ? p->attributes : std::vector<Attribute>();
}

bool Properties::paramAttribute(const std::string& key, const std::string& attributeName,
                                std::string& value) const
{
    const Param* p = findParam(key);
    if (!p) return false;
    for (const auto& a : p->attributes)
        if (a.name == attributeName) {
            value = a.value;
            return true;
        }
    return false;
}

void Properties::setAttributes(const std::vector<Attribute>& attributes)
{
    m_attributes = attributes;
}

bool Properties::attribute(const std::string& attributeName, std::string& value) const
{
    for (const auto& a : m_attributes)
        if (a.name == attributeName) {
            value = a.value;
            return true;
        }
    return false;
}

Properties& Properties::addSubProperties(const std::string& name)
{
    // The returned reference points into a heap node owned by m_children, so it stays valid when
    // later children are added.
    m_children.push_back(std::make_unique<Properties>(name));
    return *m_children.back();
}

Properties& Properties::addSubProperties(const Properties& p)
{
    m_children.push_back(std::make_unique<Properties>(p));
    return *m_children.back();
}

std::vector<Properties*> Properties::subProperties()
{
    std::vector<Properties*> out;
    for (auto& c : m_children) out.push_back(c.get());
    return out;
}

std::vector<const Properties*> Properties::subProperties() const
{
    std::vector<const Properties*> out;
    for (const auto& c : m_children) out.push_back(c.get());
    return out;
}

Properties* Properties::subProperties(const std::string& name)
{
    for (auto& c : m_children)
        if (c->m_name == name) return c.get();
    return nullptr;
}

const Properties* Properties::subProperties(const std::string& name) const
{
    for (const auto& c : m_children)
        if (c->m_name == name) return c.get();
    return nullptr;
}

std::vector<Properties*> Properties::subPropertiesAll(const std::string& name)
{
    std::vector<Properties*> out;
    for (auto& c : m_children)
        if (c->m_name == name) out.push_back(c.get());
    return out;
}

std::vector<const Properties*> Properties::subPropertiesAll(const std::string& name) const
{
    std::vector<const Properties*> out;
    for (const auto& c : m_children)
        if (c->m_name == name) out.push_back(c.get());
    return out;
}

std::size_t Properties::removeSubProperties(const std::string& name)
{
    const auto before = m_children.size();
    std::vector<std::unique_ptr<Properties>> kept;
    for (auto& c : m_children)
        if (c->m_name != name) kept.push_back(std::move(c));
    m_children = std::move(kept);
    return before - m_children.size();
}

bool operator==(const Properties& a, const Properties& b)
{
    // Equality depends on order: the same parameters or children in another order compare unequal.
    if (a.m_name != b.m_name || a.m_attributes != b.m_attributes ||
        a.m_params.size() != b.m_params.size() || a.m_children.size() != b.m_children.size())
        return false;
    for (std::size_t i = 0; i < a.m_params.size(); ++i) {
        const auto& pa = a.m_params[i];
        const auto& pb = b.m_params[i];
        if (pa.key != pb.key || !(pa.value == pb.value) || pa.type != pb.type ||
            pa.attributes != pb.attributes)
            return false;
    }
    for (std::size_t i = 0; i < a.m_children.size(); ++i)
        if (*a.m_children[i] != *b.m_children[i]) return false;
    return true;
}

// --- conversions ---

namespace {

bool parseInt(const std::string& text, std::int64_t& out)
{
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be consumed, so "12" passes but "12 " and "12a" fail; strtoll skips
    // leading whitespace, so " 12" passes. A value outside long long range sets errno to ERANGE
    // and fails.
    if (errno != 0 || end != text.c_str() + text.size()) return false;
    out = v;
    return true;
}

bool parseDouble(const std::string& text, double& out)
{
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Same rule as parseInt; strtod also takes forms such as "nan", "inf" and hexadecimal floats.
    if (errno != 0 || end != text.c_str() + text.size()) return false;
    out = v;
    return true;
}

}  // namespace

bool Properties::convert(const Value& from, bool& to)
{
    switch (PropertiesDetail::valueKind(from)) {
    case PropertiesDetail::Bool: to = std::get<bool>(from); return true;
    // Any nonzero number is true; for example, 0.5 gives true.
    case PropertiesDetail::Int: to = std::get<std::int64_t>(from) != 0; return true;
    case PropertiesDetail::Double: to = std::get<double>(from) != 0.0; return true;
    case PropertiesDetail::String: {
        const auto& s = std::get<std::string>(from);
        if (s == "true") {
            to = true;
            return true;
        }
        if (s == "false") {
            to = false;
            return true;
        }
        std::int64_t i = 0;
        // Besides "true" and "false", an integer text such as "2" gives true, while "yes" or "1.0"
        // fails.
        if (parseInt(s, i)) {
            to = i != 0;
            return true;
        }
        return false;
    }
    default: return false;
    }
}

bool Properties::convert(const Value& from, std::int64_t& to)
{
    switch (PropertiesDetail::valueKind(from)) {
    case PropertiesDetail::Bool: to = std::get<bool>(from) ? 1 : 0; return true;
    case PropertiesDetail::Int: to = std::get<std::int64_t>(from); return true;
    case PropertiesDetail::Double: {
        const double d = std::get<double>(from);
        // Only whole numbers that fit: a stored 2.7 is not silently an index 2.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2233720368547758e18 ||
            d >= 9.2233720368547758e18)
            return false;
        to = static_cast<std::int64_t>(d);
        return true;
    }
    case PropertiesDetail::String: {
        const auto& s = std::get<std::string>(from);
        if (s == "true") {
            to = 1;
            return true;
        }
        if (s == "false") {
            to = 0;
            return true;
        }
        return parseInt(s, to);
    }
    default: return false;
    }
}

bool Properties::convert(const Value& from, double& to)
{
    switch (PropertiesDetail::valueKind(from)) {
    case PropertiesDetail::Bool: to = std::get<bool>(from) ? 1.0 : 0.0; return true;
    // Integers above 2^53 in magnitude may round here; for example, 2^53 + 1 becomes 2^53.
    case PropertiesDetail::Int: to = static_cast<double>(std::get<std::int64_t>(from)); return true;
    case PropertiesDetail::Double: to = std::get<double>(from); return true;
    case PropertiesDetail::String: return parseDouble(std::get<std::string>(from), to);
    default: return false;
    }
}

bool Properties::convert(const Value& from, std::string& to)
{
    // No number is turned into text: a text comes only from a text value.
    if (!std::holds_alternative<std::string>(from)) return false;
    to = std::get<std::string>(from);
    return true;
}

bool Properties::convert(const Value& from, std::vector<double>& to)
{
    if (!std::holds_alternative<std::vector<double>>(from)) return false;
    to = std::get<std::vector<double>>(from);
    return true;
}

}  // namespace Velantor
