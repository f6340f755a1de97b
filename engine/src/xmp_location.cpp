/*
 * Decides whether an XMP packet holds location properties and rewrites it without them, keeping
 * its length where it can. A small XML parser builds a Tree of elements with byte spans and
 * resolved namespaces. Blanking walks the RDF shape of that tree and overwrites whole properties,
 * and structs or arrays left empty, with spaces, so offsets and length do not move. When that
 * parse or blanking fails, the Exiv2 toolkit parses the packet and re-encodes it without location
 * tags, padded to the old length when shorter. When even that fails, a search for location words
 * decides, and a suspect packet becomes an empty one of the same size.
 */
#include "xmp_location.hpp"

#include <algorithm>
#include <cctype>
#include <exiv2/exiv2.hpp>
#include <map>
#include <optional>
#include <vector>

#include "exiv2_setup.hpp"

namespace quillory::engine::xmp {

namespace {

constexpr auto npos = std::string_view::npos;
// Elements and attributes are matched by resolved namespace, so any prefix bound to these URIs
// counts.
constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kXmpNoteNs = "http://ns.adobe.com/xmp/note/";
// Deeper nesting, or more elements and attributes, than any packet holds: refused rather than walked
// (and not handed to the XMP toolkit, which would build all of it too).
constexpr std::size_t kMaxDepth = 100;
constexpr std::size_t kMaxNodes = 100'000;

// The packet's XML as far as blanking needs it: every element with its span and attributes.
struct Attribute {
    std::string_view name;
    // Spans index into the parsed text, so filling [begin, end) with spaces removes the attribute
    // without moving anything else.
    std::size_t begin = 0, end = 0;  // name to closing quote
    std::string_view value;
    // Only prefixed attributes are resolved; an unprefixed one keeps an empty ns, as the default
    // namespace does not apply to attributes.
    std::string_view ns;  // of its prefix (none without one)
};

struct Element {
    std::string_view name;
    std::string_view ns;                             // of its prefix
    std::size_t begin = 0, end = 0;                  // start tag to end tag, both included
    std::size_t content_begin = 0, content_end = 0;  // between them
    // npos for a top-level element; otherwise an index into Tree::elements.
    std::size_t parent = npos;
    std::vector<Attribute> attributes;
    std::vector<std::size_t> children;
    // Set by non-space character data or CDATA directly inside this element, not inside its
    // children. A property with text of its own is never dropped whole.
    bool text = false;  // character data other than white space
};

struct Tree {
    // Parent and children links are indices into this vector. An element's descendants follow it
    // contiguously, which is how the parseType Literal test finds them.
    std::vector<Element> elements;  // in document order
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool ends_name(char c) {
    return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '\'' || c == '"';
}

// local_part cuts at the last colon and prefix_part at the first, so "a:b:c" has local part "c"
// and prefix "a".
std::string_view local_part(std::string_view name) {
    auto colon = name.rfind(':');
    return colon == npos ? name : name.substr(colon + 1);
}
std::string_view prefix_part(std::string_view name) {
    auto colon = name.find(':');
    return colon == npos ? std::string_view{} : name.substr(0, colon);
}
bool is_declaration(std::string_view name) { return name == "xmlns" || name.starts_with("xmlns:"); }

// Elements, attributes, comments, processing instructions and CDATA of 8-bit text; anything else
// (a DTD, UTF-16 or UTF-32 text, a tag left open, a stray '<') is refused. Text outside the elements
// (the packet's padding) is passed over. `too_large`: refused for its nesting or its number of nodes.
std::optional<Tree> parse(std::string_view s, bool* too_large = nullptr) {
    // A NUL before the last '>' means UTF-16, UTF-32 or binary text and is refused. NULs after it,
    // in trailing padding, are allowed.
    const std::size_t last = s.rfind('>');
    if (s.substr(0, last == npos ? s.size() : last).find('\0') != npos) return std::nullopt;
    Tree t;
    std::vector<std::size_t> open;
    // The declarations in scope, innermost last, and the prefixes each open element declares.
    std::map<std::string_view, std::vector<std::string_view>> scope;
    std::vector<std::vector<std::string_view>> declared;
    // An undeclared prefix resolves to an empty namespace instead of failing.
    auto lookup = [&scope](std::string_view prefix) {
        auto it = scope.find(prefix);
        return it == scope.end() || it->second.empty() ? std::string_view{} : it->second.back();
    };
    // Undoes one element's declarations. It must run exactly once per declared entry: at its end
    // tag, or right after an empty-element tag.
    auto leave = [&scope, &declared] {
        for (std::string_view prefix : declared.back()) scope[prefix].pop_back();
        declared.pop_back();
    };
    std::size_t at = 0, nodes = 0;
    auto skip_space = [&s](std::size_t& n) {
        while (n < s.size() && is_space(s[n])) ++n;
    };
    while (at < s.size()) {
        // Character data marks the innermost open element unless it is white space; text outside
        // every element is skipped.
        if (s[at] != '<') {
            if (!open.empty() && !is_space(s[at])) t.elements[open.back()].text = true;
            ++at;
            continue;
        }
        const std::string_view rest = s.substr(at);
        if (rest.starts_with("<?")) {
            auto e = s.find("?>", at + 2);
            if (e == npos) return std::nullopt;
            at = e + 2;
        } else if (rest.starts_with("<!--")) {
            auto e = s.find("-->", at + 4);
            if (e == npos) return std::nullopt;
            at = e + 3;
        } else if (rest.starts_with("<![CDATA[")) {
            auto e = s.find("]]>", at + 9);
            // CDATA outside any element is refused. Processing instructions, comments and CDATA
            // are otherwise skipped without creating nodes.
            if (e == npos || open.empty()) return std::nullopt;
            if (std::ranges::any_of(s.substr(at + 9, e - at - 9), [](char c) { return !is_space(c); }))
                t.elements[open.back()].text = true;
            at = e + 3;
        } else if (rest.starts_with("<!")) {
            // Any other "<!" construct, such as a DOCTYPE, is refused.
            return std::nullopt;
        } else if (rest.starts_with("</")) {
            if (open.empty()) return std::nullopt;
            std::size_t n = at + 2;
            while (n < s.size() && !ends_name(s[n])) ++n;
            Element& e = t.elements[open.back()];
            // The end tag must repeat the innermost open name exactly, prefix included, with only
            // white space before its '>'.
            if (s.substr(at + 2, n - at - 2) != e.name) return std::nullopt;
            skip_space(n);
            if (n >= s.size() || s[n] != '>') return std::nullopt;
            e.content_end = at;
            e.end = n + 1;
            open.pop_back();
            leave();
            at = n + 1;
        } else {
            std::size_t n = at + 1;
            while (n < s.size() && !ends_name(s[n])) ++n;
            // A '<' not followed by a name (for example "< a") is refused.
            if (n == at + 1) return std::nullopt;
            // Depth counts the elements still open; nodes counts every element and attribute seen
            // so far.
            if (open.size() >= kMaxDepth || ++nodes > kMaxNodes) {
                if (too_large) *too_large = true;
                return std::nullopt;
            }
            Element e;
            e.name = s.substr(at + 1, n - at - 1);
            e.begin = at;
            e.parent = open.empty() ? npos : open.back();
            bool empty = false;
            for (;;) {
                const std::size_t before = n;
                skip_space(n);
                if (n >= s.size()) return std::nullopt;
                if (s[n] == '>') {
                    ++n;
                    break;
                }
                if (s.substr(n).starts_with("/>")) {
                    n += 2;
                    empty = true;
                    break;
                }
                // An attribute that does not follow white space is refused; for example,
                // a='1'b='2' fails here.
                if (n == before) return std::nullopt;  // attributes are apart
                const std::size_t name_at = n;
                while (n < s.size() && !ends_name(s[n])) ++n;
                if (n == name_at) return std::nullopt;
                const std::string_view name = s.substr(name_at, n - name_at);
                skip_space(n);
                if (n >= s.size() || s[n] != '=') return std::nullopt;
                ++n;
                skip_space(n);
                if (n >= s.size() || (s[n] != '\'' && s[n] != '"')) return std::nullopt;
                // The value runs to the next matching quote. Entities are not decoded, and a '<'
                // inside the value is refused.
                const std::size_t close = s.find(s[n], n + 1);
                if (close == npos) return std::nullopt;
                const std::string_view value = s.substr(n + 1, close - n - 1);
                if (value.find('<') != npos) return std::nullopt;
                if (++nodes > kMaxNodes) {
                    if (too_large) *too_large = true;
                    return std::nullopt;
                }
                e.attributes.push_back({name, name_at, close + 1, value, {}});
                n = close + 1;
            }
            // Declarations are pushed before any name is resolved, so an element's own xmlns
            // attributes apply to its name and attributes.
            declared.emplace_back();
            for (const Attribute& a : e.attributes)
                if (is_declaration(a.name)) {
                    // A prefixed declaration takes the text after "xmlns:"; a bare xmlns declares
                    // the default namespace under the empty prefix.
                    const std::string_view prefix = a.name == "xmlns" ? std::string_view{} : a.name.substr(6);
                    scope[prefix].push_back(a.value);
                    declared.back().push_back(prefix);
                }
            e.ns = lookup(prefix_part(e.name));
            for (Attribute& a : e.attributes)
                if (!prefix_part(a.name).empty()) a.ns = lookup(prefix_part(a.name));
            // The index the element will have once pushed; the parent records it first.
            const std::size_t index = t.elements.size();
            if (e.parent != npos) t.elements[e.parent].children.push_back(index);
            // An empty-element tag closes at once: its content span is empty and its declarations
            // leave scope immediately.
            if (empty) {
                e.end = n;
                e.content_begin = e.content_end = n;
                leave();
            } else {
                e.content_begin = n;
                open.push_back(index);
            }
            t.elements.push_back(std::move(e));
            at = n;
        }
    }
    // A tag left open refuses the whole packet.
    if (!open.empty()) return std::nullopt;
    return t;
}

bool rdf_name(std::string_view ns, std::string_view name, std::string_view local) {
    return ns == kRdfNs && local_part(name) == local;
}

// An attribute that is a property (or a struct field): not a declaration, xml:lang or RDF syntax.
bool property_attribute(const Attribute& a) {
    // Only attributes passing this test are counted in Blanking's had/left totals.
    return !is_declaration(a.name) && prefix_part(a.name) != "xml" && a.ns != kRdfNs;
}

// Any element or attribute of the packet named as a location.
bool names_location(const Tree& t) {
    for (const Element& e : t.elements) {
        if (location_name(local_part(e.name))) return true;
        for (const Attribute& a : e.attributes)
            if (!is_declaration(a.name) && location_name(local_part(a.name))) return true;
    }
    return false;
}

// The spans that go: each location property, and each struct or array that held nothing else.
struct Blanking {
    const Tree& t;
    // location_name by default; without_extension_note passes extension_note instead.
    bool (*goes)(std::string_view local_name) = location_name;
    std::vector<std::pair<std::size_t, std::size_t>> spans;

    struct Count {
        // had counts the properties met, and left counts those kept; a container goes only when
        // had > 0 and left == 0.
        int had = 0, left = 0;
    };

    void attributes(std::size_t element, Count& c) {
        for (const Attribute& a : t.elements[element].attributes) {
            if (!property_attribute(a)) continue;
            ++c.had;
            if (goes(local_part(a.name)))
                spans.emplace_back(a.begin, a.end);
            else
                ++c.left;
        }
    }

    // A node element (rdf:Description or a typed node): its attributes and children are properties.
    void node(std::size_t element, Count& c) {
        // Each attribute property and each child element of a node is one property of it.
        attributes(element, c);
        for (std::size_t child : t.elements[element].children) {
            ++c.had;
            if (!property(child)) ++c.left;
        }
    }

    // A property element (an rdf:li included); true when it goes.
    bool property(std::size_t element) {
        const Element& e = t.elements[element];
        auto drop = [&] {
            spans.emplace_back(e.begin, e.end);
            return true;
        };
        if (goes(local_part(e.name))) return drop();
        std::string_view parse_type;
        for (const Attribute& a : e.attributes)
            if (rdf_name(a.ns, a.name, "parseType")) parse_type = a.value;
        // A Literal value is XML kept as text rather than properties, so the whole element goes if
        // any element inside it is named as a location. Descendants are the following elements
        // that start before its end.
        if (parse_type == "Literal") {
            for (std::size_t i = element + 1; i < t.elements.size() && t.elements[i].begin < e.end; ++i)
                if (goes(local_part(t.elements[i].name))) return drop();
            return false;
        }
        // Otherwise the element is a container. Its own attribute properties count, and so do its
        // children: with parseType Resource each child is a field; a Bag, Seq or Alt contributes
        // each item; any other child is a node element whose attributes and children count.
        Count c;
        attributes(element, c);
        for (std::size_t child : e.children) {
            if (parse_type == "Resource") {
                ++c.had;
                if (!property(child)) ++c.left;
                continue;
            }
            const Element& c_el = t.elements[child];
            if (rdf_name(c_el.ns, c_el.name, "Bag") || rdf_name(c_el.ns, c_el.name, "Seq") ||
                rdf_name(c_el.ns, c_el.name, "Alt")) {
                for (std::size_t item : t.elements[child].children) {
                    ++c.had;
                    if (!property(item)) ++c.left;
                }
            } else {
                node(child, c);
            }
        }
        // For example, a struct whose only two fields are GPS tags is dropped with its wrapper. A
        // struct keeping one other field stays, with just the two fields blanked. A plain-text
        // property holds nothing (had is 0) and stays.
        if (c.had > 0 && c.left == 0 && !e.text) return drop();
        return false;
    }

    void run() {
        for (std::size_t i = 0; i < t.elements.size(); ++i) {
            // Only an rdf:RDF with no rdf:RDF ancestor is walked. Its children are node elements,
            // and their counts are unused because the RDF element itself never goes.
            if (!rdf_name(t.elements[i].ns, t.elements[i].name, "RDF")) continue;
            bool nested = false;
            for (std::size_t p = t.elements[i].parent; p != npos; p = t.elements[p].parent)
                nested = nested || rdf_name(t.elements[p].ns, t.elements[p].name, "RDF");
            if (nested) continue;
            Count ignored;
            for (std::size_t child : t.elements[i].children) node(child, ignored);
        }
    }
};

// Returns the first HasExtendedXMP in document order, matched by the xmpNote prefix or by
// namespace. As an attribute it gives the value; as an element with no child elements it gives the
// content trimmed of white space. It is empty when there is none.
std::string extended_guid(const Tree& t, std::string_view s) {
    for (std::size_t i = 0; i < t.elements.size(); ++i) {
        const Element& e = t.elements[i];
        auto note = [](std::string_view name, std::string_view ns) {
            return local_part(name) == "HasExtendedXMP" &&
                   (prefix_part(name) == "xmpNote" || ns == kXmpNoteNs);
        };
        for (const Attribute& a : e.attributes)
            if (note(a.name, a.ns)) return std::string(a.value);
        if (note(e.name, e.ns) && e.children.empty()) {
            std::string_view v = s.substr(e.content_begin, e.content_end - e.content_begin);
            while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
            while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
            return std::string(v);
        }
    }
    return {};
}

// Every name on a property path such as "LocationCreated[1]/Iptc4xmpExt:GPSLatitude" or "?xml:lang".
bool path_names_location(std::string_view path) {
    // Each step is cut at '/', loses its "[n]" index, a leading '?' and its prefix, and is then
    // tested. For example, "LocationCreated[1]" gives "LocationCreated", which is no match, and
    // the next step gives "GPSLatitude", which matches.
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view step = path.substr(0, slash);
        step = step.substr(0, step.find('['));
        if (!step.empty() && step.front() == '?') step.remove_prefix(1);
        if (auto colon = step.rfind(':'); colon != std::string_view::npos) step.remove_prefix(colon + 1);
        if (location_name(step)) return true;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return false;
}

// A packet that cannot be parsed (not even by the XMP toolkit) is judged by its text: it keeps its
// place only when no name in it could be a location, and it is plain 8-bit text (a UTF-16 or UTF-32
// packet cannot be searched that way, so it goes).
bool unreadable_packet_may_hold_location(std::string_view packet) {
    if (packet.find('\0') != std::string_view::npos) return true;
    std::string text(packet);
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The words are matched anywhere and case-blind, so such a word inside any value or comment
    // also counts.
    for (std::string_view word :
         {"gps", "latitude", "longitude", "altitude", "verbatimcoordinates", "footprintwkt"})
        if (text.find(word) != std::string::npos) return true;
    return false;
}

bool has_wrapper(std::string_view packet) { return packet.find("<?xpacket") != npos; }

struct Toolkit {
    bool parsed = false;
    bool location = false;
    std::string extended_guid;
    std::optional<std::string> rewritten;  // without its location properties, when it had any
};

// The packet as the XMP toolkit reads it, and written again by it without its location properties.
Toolkit through_toolkit(std::string_view packet, bool rewrite) {
    exiv2_setup::prepare();
    Toolkit r;
    try {
        Exiv2::XmpData data;
        // A nonzero result means the toolkit could not decode the packet; r is returned still
        // unparsed.
        if (Exiv2::XmpParser::decode(data, std::string(packet)) != 0) return r;
        r.parsed = true;
        // Every tag whose path names a location marks the packet. With rewrite it is erased as it
        // is met, and erase returns the next position.
        for (auto it = data.begin(); it != data.end();) {
            if (it->groupName() == "xmpNote" && it->tagName() == "HasExtendedXMP")
                r.extended_guid = it->toString();
            if (path_names_location(it->tagName())) {
                r.location = true;
                it = rewrite ? data.erase(it) : it + 1;
            } else {
                ++it;
            }
        }
        if (!rewrite || !r.location) return r;
        std::string out;
        const bool wrapper = has_wrapper(packet);
        // Compact form; the packet wrapper is written only when the input had one.
        const std::uint16_t flags =
            Exiv2::XmpParser::useCompactFormat | (wrapper ? 0 : Exiv2::XmpParser::omitPacketWrapper);
        if (Exiv2::XmpParser::encode(out, data, flags, 0) != 0) return r;
        // A shorter result is padded with spaces to the input's length, before its closing wrapper
        // or at the end, so it can overwrite the packet in place. A longer result is returned as
        // is, and the caller decides.
        if (out.size() < packet.size()) {
            const std::size_t end = wrapper ? out.rfind("<?xpacket end") : npos;
            out.insert(end == npos ? out.size() : end, packet.size() - out.size(), ' ');
        }
        r.rewritten = std::move(out);
    } catch (...) {
        // Any exception from the toolkit counts as a failed parse.
        r.parsed = false;
    }
    return r;
}

std::string blanked(const Tree& t, std::string_view packet, bool (*goes)(std::string_view)) {
    Blanking b{t, goes, {}};
    b.run();
    std::string out(packet);
    // Spans may overlap, such as a struct and its fields; filling a range twice leaves the same
    // spaces.
    for (auto [begin, end] : b.spans)
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(begin),
                  out.begin() + static_cast<std::ptrdiff_t>(end), ' ');
    return out;
}

// Every element and attribute named as a location, wherever it lies.
std::string every_location_blanked(const Tree& t, std::string_view packet) {
    std::string out(packet);
    auto fill = [&out](std::size_t begin, std::size_t end) {
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(begin),
                  out.begin() + static_cast<std::ptrdiff_t>(end), ' ');
    };
    for (const Element& e : t.elements) {
        if (location_name(local_part(e.name))) fill(e.begin, e.end);
        for (const Attribute& a : e.attributes)
            if (!is_declaration(a.name) && location_name(local_part(a.name))) fill(a.begin, a.end);
    }
    return out;
}

// Passed as Blanking's goes so that only HasExtendedXMP properties are removed.
bool extension_note(std::string_view local_name) { return local_name == "HasExtendedXMP"; }

}  // namespace

bool location_name(std::string_view local_name) {
    // Names are compared in lower case. For example, "GPSVersionID" matches by its "gps" start,
    // "ISOSpeedLatitudeyyy" is excluded before the word tests, and "DestLongitude" matches by
    // containing "longitude".
    std::string name(local_name);
    std::ranges::transform(name, name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The exposure latitude of EXIF's ISO speed tags, not a place.
    if (name.starts_with("isospeedlatitude")) return false;
    if (name.starts_with("gps")) return true;
    for (std::string_view word : {"latitude", "longitude", "altitude"})
        if (name.find(word) != std::string::npos) return true;
    // Darwin Core coordinates and heights that the words above miss.
    for (std::string_view dwc :
         {"verbatimcoordinates", "footprintwkt", "verbatimelevation", "minimumelevationinmeters",
          "maximumelevationinmeters", "verbatimdepth", "minimumdepthinmeters", "maximumdepthinmeters",
          "minimumdistanceabovesurfaceinmeters", "maximumdistanceabovesurfaceinmeters"})
        if (name == dwc) return true;
    return false;
}

Verdict inspect(std::string_view packet) {
    Verdict v;
    bool large = false;
    // A packet the parser takes is judged from its tree. One refused as too large skips the
    // toolkit and goes straight to the text test; one refused for any other reason goes to the
    // toolkit first.
    if (auto tree = parse(packet, &large)) {
        v.location = names_location(*tree);
        v.extended_guid = extended_guid(*tree, packet);
        return v;
    }
    Toolkit k = large ? Toolkit{} : through_toolkit(packet, false);
    if (!k.parsed) {
        v.location = unreadable_packet_may_hold_location(packet);
        return v;
    }
    v.location = k.location;
    v.extended_guid = std::move(k.extended_guid);
    return v;
}

std::string without_location(std::string_view packet) {
    bool large = false;
    if (auto tree = parse(packet, &large)) {
        // A packet naming no location is returned unchanged.
        if (!names_location(*tree)) return std::string(packet);
        std::string out = blanked(*tree, packet, location_name);
        // Well-formed still, and nothing named as a location is left. A location outside the RDF's
        // shape (a property where none belongs) goes as the element or attribute it is; what still
        // fails is written again.
        for (int pass = 0; pass < 2; ++pass) {
            auto again = parse(out);
            if (!again) break;
            if (!names_location(*again)) return out;
            if (pass == 0) out = every_location_blanked(*again, out);
        }
    }
    // The toolkit's outcomes, in order: parsed with no location returns the packet unchanged; a
    // rewrite is returned, possibly longer than the packet; unparsable with no location word
    // returns it unchanged; anything else becomes an empty packet of the same size.
    Toolkit k = large ? Toolkit{} : through_toolkit(packet, true);
    if (k.parsed && !k.location) return std::string(packet);
    if (k.rewritten) return std::move(*k.rewritten);
    if (!k.parsed && !unreadable_packet_may_hold_location(packet)) return std::string(packet);
    return empty_packet(packet.size(), has_wrapper(packet));
}

std::string without_extension_note(std::string_view packet) {
    // Removes HasExtendedXMP properties inside the RDF. If the packet does not parse, or the
    // result does not parse again, the packet is returned unchanged.
    if (auto tree = parse(packet)) {
        std::string out = blanked(*tree, packet, extension_note);
        if (parse(out)) return out;
    }
    return std::string(packet);
}

bool remove_location_in_place(std::span<std::uint8_t> packet) {
    const std::string_view text{reinterpret_cast<const char*>(packet.data()), packet.size()};
    std::string out = without_location(text);
    // A result of another length, such as a longer toolkit rewrite, is replaced by an empty packet
    // of the same size. The return value reports whether any byte changed.
    if (out.size() != packet.size()) out = empty_packet(packet.size(), has_wrapper(text));
    if (out == text) return false;
    std::ranges::copy(out, packet.begin());
    return true;
}

std::string empty_packet(std::size_t size, bool wrapper) {
    const std::string_view head =
        wrapper ? "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>"
                : "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    const std::string_view tail = wrapper ? "<?xpacket end='w'?>" : "";
    // The result is always exactly size bytes: head at the start, tail at the end, spaces between.
    // A size below head plus tail gives spaces only.
    std::string out(size, ' ');
    if (size < head.size() + tail.size()) return out;
    std::ranges::copy(head, out.begin());
    std::ranges::copy(tail, out.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return out;
}

}  // namespace quillory::engine::xmp
