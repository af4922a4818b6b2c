#include "input/keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "base/threads/atomic.h"
#include "x11/layer.h"

namespace input {
namespace {

constexpr uint32_t core_keyboard = XkbUseCoreKbd;  // 0x100
constexpr uint8_t last_resort_keycode = 8;
constexpr uint8_t mod3_mask = 0x20;
constexpr int32_t mod3_row = 5;
constexpr uint64_t scroll_lock_keysym = XK_Scroll_Lock;

bool is_lock_keysym(uint64_t keysym) { return keysym == XK_Caps_Lock || keysym == XK_Num_Lock; }

std::vector<modifier_key_t> modifier_key_table() {
    return {
        {0x01, {XK_Shift_L, XK_Shift_R}},
        {0x02, {XK_Caps_Lock}},
        {0x04, {XK_Control_L, XK_Control_R}},
        {0x08, {XK_Alt_L, XK_Alt_R}},
        {0x10, {XK_Num_Lock}},
        {0x20, {0}},  // no key sets Mod3
        {0x40, {XK_Super_L, XK_Super_R}},
        {0x80, {XK_ISO_Level3_Shift}},
    };
}

// The group the server uses for a key of `groups` groups while `group` is
// the effective one (the key's out-of-range rule).
int32_t effective_key_group(int32_t group, int32_t groups, uint8_t group_info) {
    if (groups <= 0)
        return 0;
    if (group < groups)
        return group;
    switch (XkbOutOfRangeGroupAction(group_info)) {
    case XkbClampIntoRange: return groups - 1;
    case XkbRedirectIntoRange: {
        int32_t target = XkbOutOfRangeGroupNumber(group_info);
        return target < groups ? target : 0;
    }
    default: return group % groups;
    }
}

// Whether the modifier map row `row` holds `keycode` in its first slot.
bool first_slot_is(const base::x11_modifier_map_t& map, int32_t row, uint8_t keycode) {
    const int32_t k = map.keys_per_modifier;
    return k > 0 && map.keycodes.size() >= size_t(8 * k) &&
           map.keycodes[size_t(row * k)] == keycode;
}

// XInsertModifiermapEntry: the first empty slot of the row, or one more
// slot per row.
void insert_modifier_entry(base::x11_modifier_map_t& map, uint8_t keycode, int32_t row) {
    int32_t k = map.keys_per_modifier;
    for (int32_t i = 0; i < k; ++i)
        if (map.keycodes[size_t(row * k + i)] == keycode)
            return;
    for (int32_t i = 0; i < k; ++i) {
        if (map.keycodes[size_t(row * k + i)] == 0) {
            map.keycodes[size_t(row * k + i)] = keycode;
            return;
        }
    }
    std::vector<uint8_t> grown(size_t(8 * (k + 1)), 0);
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t i = 0; i < k; ++i)
            grown[size_t(r * (k + 1) + i)] = map.keycodes[size_t(r * k + i)];
    grown[size_t(row * (k + 1) + k)] = keycode;
    map.keycodes = std::move(grown);
    map.keys_per_modifier = k + 1;
}

void delete_modifier_entry(base::x11_modifier_map_t& map, uint8_t keycode, int32_t row) {
    const int32_t k = map.keys_per_modifier;
    for (int32_t i = 0; i < k; ++i)
        if (map.keycodes[size_t(row * k + i)] == keycode)
            map.keycodes[size_t(row * k + i)] = 0;
}

bool starts_with(const base::string_t& text, const char* prefix) {
    return std::string_view(text.c_str()).starts_with(prefix);
}

}  // namespace

bool is_keypad_keysym(uint64_t keysym) {
    return (keysym >= 0xff95 && keysym <= 0xff9f) || keysym == 0xffac ||
           (keysym >= 0xffb0 && keysym <= 0xffb9);
}

bool is_function_keysym(uint64_t keysym) {
    return (keysym >= 0xff08 && keysym <= 0xffff) || keysym == 0xfe03 || keysym == 0x20;
}

bool is_typable_code_point(uint32_t code_point) {
    return code_point != 0 && code_point <= 0x10ffff &&
           !(code_point >= 0xd800 && code_point <= 0xdfff);
}

uint32_t translate_keysym(uint64_t keysym, uint8_t modifiers) {
    if (keysym == 0)
        return 0;
    KeySym sym = keysym;
    if (modifiers & LockMask) {
        KeySym lower = 0, upper = 0;
        XConvertCase(sym, &lower, &upper);
        sym = upper;
    }
    uint32_t c = base::x11_display_t::keysym_to_utf32(sym);
    if (c == 0 || !is_typable_code_point(c))
        return 0;
    if ((modifiers & ControlMask) && c < 0x80) {
        // The control characters Xlib makes of Control + key.
        if ((c >= '@' && c < 0x7f) || c == ' ')
            c &= 0x1f;
        else if (c == '2')
            c = 0;
        else if (c >= '3' && c <= '7')
            c -= ('3' - 0x1b);
        else if (c == '8')
            c = 0x7f;
        else if (c == '/')
            c = '_' & 0x1f;
    }
    return c;
}

keyboard_layout_t parse_layout_part(const base::string_t& part) {
    keyboard_layout_t out;
    std::string_view text(part.c_str(), part.length());
    if (text.find('(') != std::string_view::npos) {
        std::vector<std::string_view> pieces;
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('(', start);
            if (end == std::string_view::npos)
                end = text.size();
            if (end > start)
                pieces.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        if (pieces.size() >= 2) {
            out.layout = base::string_t::from_bytes(pieces[0].data(), uint32_t(pieces[0].size()));
            std::string_view variant = pieces[1].substr(0, pieces[1].find(')'));
            out.variant = base::string_t::from_bytes(variant.data(), uint32_t(variant.size()));
        }
    } else if (size_t colon = text.find(':'); colon != std::string_view::npos) {
        out.layout = base::string_t::from_bytes(text.data(), uint32_t(colon));
    } else {
        out.layout = part;
    }
    out.name = out.variant.empty()
                   ? out.layout
                   : base::string_t::format("%s_%s", out.layout.c_str(), out.variant.c_str());
    return out;
}

std::vector<keyboard_layout_t> parse_symbols_name(const base::string_t& symbols) {
    std::vector<keyboard_layout_t> layouts;
    std::string_view text(symbols.c_str(), symbols.length());
    bool in_layouts = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('+', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start) {
            base::string_t part =
                base::string_t::from_bytes(text.data() + start, uint32_t(end - start));
            if (starts_with(part, "group") || starts_with(part, "inet") || starts_with(part, "pc"))
                in_layouts = starts_with(part, "pc");
            else if (in_layouts)
                layouts.push_back(parse_layout_part(part));
        }
        start = end + 1;
    }
    return layouts;
}

std::vector<spare_keycode_t> find_spare_keycodes(int32_t minimum, int32_t maximum,
                                                 int32_t per_keycode,
                                                 const std::vector<uint64_t>& keysyms) {
    std::vector<spare_keycode_t> spares;
    for (int32_t keycode = std::max(minimum, 0); keycode <= std::min(maximum, 255); ++keycode) {
        if (keycode == last_resort_keycode)
            continue;
        bool empty = true;
        if (per_keycode > 0) {
            size_t first = size_t(keycode - minimum) * size_t(per_keycode);
            for (int32_t i = 0; i < per_keycode && empty; ++i)
                empty = first + size_t(i) >= keysyms.size() || keysyms[first + size_t(i)] == 0;
        }
        if (empty)
            spares.push_back(spare_keycode_t{uint8_t(keycode), false, 0, false});
    }
    return spares;
}

// ---- the context ----

template <typename F>
void xkb_keyboard_t::on_x_thread(F&& work) {
    if (dispatcher_->is_own_thread())
        work();
    else
        dispatcher_->send(base::closure_t([&work] { work(); }));
}

void xkb_keyboard_t::require_x_thread(const char* operation) const {
    // Holding the main lock across a send from another thread would
    // deadlock with the X thread's own look-ups.
    if (!dispatcher_->is_own_thread())
        logger_.explode("%s called off the X event thread", operation);
}

xkb_keyboard_t::xkb_keyboard_t()
    : logger_("xkb_keyboard"), display_(x11::display()), dispatcher_(x11::event_dispatcher()) {
    on_x_thread([this] {
        modifier_keys_ = modifier_key_table();
        xkb_ = std::make_unique<base::x11_xkb_t>(display_);
    });
    if (modifier_keys_.empty())
        modifier_keys_ = modifier_key_table();
}

xkb_keyboard_t::~xkb_keyboard_t() {
    on_x_thread([this] {
        base::mutex_guard_t guard(main_lock_);
        // Keys pressed through XTest stay down after the client is gone.
        release_pressed_keys(false);
        unbind_all_spare_keycodes();
        if (bound_keycode8_) {
            const uint64_t none = NoSymbol;
            bind_keycode(last_resort_keycode, &none, 1);
            bound_keycode8_ = false;
        }
        if (inserted_scroll_lock_) {
            base::x11_modifier_map_t map;
            uint8_t keycode = display_->keysym_to_keycode(scroll_lock_keysym);
            if (keycode && display_->get_modifier_mapping(map)) {
                delete_modifier_entry(map, keycode, mod3_row);
                (void)display_->set_modifier_mapping(map);
            }
            inserted_scroll_lock_ = false;
        }
        display_->sync(false);
    });
}

bool xkb_keyboard_t::refresh(uint8_t* modifiers, uint8_t* leds, bool* quiet) {
    bool changed = false;
    on_x_thread([&] {
        base::mutex_guard_t guard(main_lock_);
        // The group, the modifiers and the LEDs as the state notices tell
        // them (a round trip only while nobody takes the notices). The
        // names are asked again only when a keyboard change notice was
        // counted or waits in the queue: each request here delays the key
        // it precedes. What another client changes reaches this process's
        // socket before that client hears its own answer, so a key sent after
        // a local change sees it.
        int32_t group = 0;
        uint8_t mods = 0;
        uint32_t led_mask = 0;
        bool change_queued = false;
        (void)display_->core_keyboard_state(group, mods, led_mask, nullptr, &change_queued);
        if (leds)
            *leds = uint8_t(led_mask & 7);
        current_modifiers_ = uint8_t(mods & ~mod3_mask);
        if (modifiers)
            *modifiers = current_modifiers_;
        const uint64_t changes = display_->keyboard_changes();
        const bool noticed = !layouts_known_ || changes != layout_changes_seen_ || change_queued;
        if (quiet)
            *quiet = !noticed;
        layout_changes_seen_ = changes;
        layouts_known_ = true;
        bool layouts_changed = noticed && update_layouts();
        if (!layouts_changed && group == current_group_)
            return;
        current_group_ = group;
        // Keysym look-ups (modifier keys, Scroll_Lock) must see the new
        // mapping now, not when the notification is pumped.
        display_->refresh_keyboard_mapping();
        unbind_all_spare_keycodes();
        key_table_.clear();
        release_pressed_keys(true);
        rebuild_key_table();
        changed = true;
        if (modifiers)
            *modifiers = current_modifiers();
        if (leds)
            *leds = led_state();
    });
    return changed;
}

int32_t xkb_keyboard_t::current_group() {
    int32_t group = 0;
    on_x_thread([&] {
        XkbStateRec state;
        (void)display_->xkb_get_state(core_keyboard, state);
        group = state.group;
    });
    return group;
}

uint8_t xkb_keyboard_t::current_modifiers() {
    uint8_t mods = 0;
    on_x_thread([&] {
        Display* d = display_->native();
        if (NextRequest(d) - 1 == LastKnownRequestProcessed(d)) {
            // Every request sent has been answered, so the state notices it
            // caused are in hand: they tell the mask without a round trip
            // (which would otherwise cost each character typed several).
            int32_t group = 0;
            uint32_t leds = 0;
            (void)display_->core_keyboard_state(group, mods, leds);
        } else {
            // XkbGetState is itself a round trip answered after every
            // earlier request: a sync before it would only double the cost.
            XkbStateRec state;
            (void)display_->xkb_get_state(core_keyboard, state);
            mods = uint8_t(state.mods);
        }
        mods = uint8_t(mods & ~mod3_mask);
        current_modifiers_ = mods;
    });
    return mods;
}

uint8_t xkb_keyboard_t::led_state() {
    uint8_t leds = 0;
    on_x_thread([&] { leds = uint8_t(display_->keyboard_led_mask() & 7); });
    return leds;
}

uint8_t xkb_keyboard_t::keysym_to_keycode(uint64_t keysym) {
    uint8_t keycode = 0;
    on_x_thread([&] { keycode = display_->keysym_to_keycode(keysym); });
    return keycode;
}

uint32_t xkb_keyboard_t::keysym_to_utf32(uint64_t keysym) {
    return base::x11_display_t::keysym_to_utf32(keysym);
}

bool xkb_keyboard_t::modifier_of_keysym(uint64_t keysym, uint8_t& mask) const {
    for (const modifier_key_t& row : modifier_keys_) {
        if (std::find(row.keysyms.begin(), row.keysyms.end(), keysym) != row.keysyms.end()) {
            mask = uint8_t(row.mask);
            return true;
        }
    }
    return false;
}

// ---- layouts and Scroll Lock ----

bool xkb_keyboard_t::update_layouts() {
    bool changed = false;
    on_x_thread([&] {
        XkbDescPtr description = display_->xkb_alloc_keyboard();
        if (!description)
            logger_.explode("cannot allocate an Xkb keyboard description");
        if (!display_->xkb_get_names(XkbSymbolsNameMask, description) || !description->names)
            logger_.explode("the X server reports no Xkb names");
        Atom symbols_atom = description->names->symbols;
        if (symbols_atom == 0)
            logger_.explode("the X server reports no Xkb symbols name");
        base::string_t text = display_->atom_name(symbols_atom);
        if (text.empty())
            logger_.explode("the Xkb symbols name is empty");
        {
            base::mutex_guard_t guard(layouts_lock_);
            if (text != symbols_name_) {
                layouts_ = parse_symbols_name(text);
                symbols_name_ = text;
                changed = true;
            }
        }
        display_->xkb_free_keyboard(description);
    });
    return changed;
}

keyboard_layout_t xkb_keyboard_t::current_layout() {
    keyboard_layout_t unknown;
    unknown.layout = "unknown";
    unknown.variant = "";
    unknown.name = "";
    update_layouts();
    int32_t group = current_group();
    base::mutex_guard_t guard(layouts_lock_);
    if (layouts_.empty() || group < 0 || size_t(group) >= layouts_.size())
        return unknown;
    // The group may have moved between the two readings: then the layout is
    // not known for sure.
    int32_t again = current_group();
    if (again < 0 || size_t(again) >= layouts_.size())
        return unknown;
    return layouts_[size_t(again)];
}

bool xkb_keyboard_t::scroll_lock_is_modifier(bool quiet) {
    bool result = false;
    on_x_thread([&] {
        base::mutex_guard_t guard(main_lock_);
        // The modifier map changes only with a keyboard change notice: the
        // answer is kept until one comes.
        const uint64_t changes = display_->keyboard_changes();
        if (scroll_binding_known_ && changes == scroll_binding_changes_ &&
            (quiet || !display_->keyboard_change_queued())) {
            result = scroll_binding_;
            return;
        }
        uint8_t keycode = display_->keysym_to_keycode(scroll_lock_keysym);
        base::x11_modifier_map_t map;
        if (keycode == 0 || !display_->get_modifier_mapping(map))
            return;
        for (int32_t row = 1; row <= 6 && !result; ++row)
            result = first_slot_is(map, row, keycode);
        scroll_binding_known_ = true;
        scroll_binding_ = result;
        scroll_binding_changes_ = changes;
    });
    return result;
}

bool xkb_keyboard_t::set_scroll_lock_modifier(bool bind, bool quiet) {
    bool result = false;
    on_x_thread([&] {
        if (scroll_lock_is_modifier(quiet) == bind) {
            result = true;
            return;
        }
        uint8_t keycode = display_->keysym_to_keycode(scroll_lock_keysym);
        base::x11_modifier_map_t map;
        if (keycode == 0 || !display_->get_modifier_mapping(map) || map.keys_per_modifier <= 0)
            return;
        if (bind)
            insert_modifier_entry(map, keycode, mod3_row);
        else
            delete_modifier_entry(map, keycode, mod3_row);
        {
            base::mutex_guard_t guard(main_lock_);
            scroll_binding_known_ = false;
        }
        if (display_->set_modifier_mapping(map) != MappingSuccess)
            return;
        result = scroll_lock_is_modifier() == bind;
        if (result)
            inserted_scroll_lock_ = bind;
    });
    return result;
}

bool xkb_keyboard_t::set_scroll_lock_state(bool on, int32_t known_leds, bool quiet) {
    bool result = false;
    on_x_thread([&] {
        uint8_t keycode = display_->keysym_to_keycode(scroll_lock_keysym);
        if (keycode == 0 || !set_scroll_lock_modifier(true, quiet))
            return;
        const uint8_t leds = known_leds >= 0 ? uint8_t(known_leds) : led_state();
        if (bool((leds >> 2) & 1) == on) {
            result = true;
            return;
        }
        bool pressed = fake_key(keycode, true, 0);
        bool released = pressed && fake_key(keycode, false, 0);
        if (pressed && released) {
            result = true;
            return;
        }
        (void)fake_key(keycode, false, 0);
    });
    return result;
}

// ---- key table and spare keycodes ----

void xkb_keyboard_t::rebuild_key_table() {
    on_x_thread([this] {
        base::mutex_guard_t guard(main_lock_);
        release_spare_keycodes(true);
        int32_t minimum = 0, maximum = 0, per = 0;
        display_->display_keycodes(minimum, maximum);
        std::vector<base::x11_keysym_t> core =
            display_->get_keyboard_mapping(uint32_t(minimum), maximum - minimum + 1, per);
        std::vector<uint64_t> core64(core.begin(), core.end());
        XkbDescPtr map = display_->xkb_get_map(
            XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, core_keyboard);

        key_table_.clear();
        auto add = [&](const xkb_key_entry_t& entry) {
            if (std::find(key_table_.begin(), key_table_.end(), entry) == key_table_.end())
                key_table_.push_back(entry);
        };
        spares_ = find_spare_keycodes(minimum, maximum, per, core64);
        const int32_t group = current_group_ < 0 ? 0 : current_group_;
        for (int32_t keycode = minimum; keycode <= maximum && keycode <= 255; ++keycode) {
            if (keycode == last_resort_keycode)
                continue;
            if (std::any_of(spares_.begin(), spares_.end(),
                            [&](const spare_keycode_t& s) { return s.keycode == keycode; }))
                continue;
            int32_t groups = 1;
            uint8_t group_info = 0;
            if (map && map->map && keycode >= map->min_key_code && keycode <= map->max_key_code) {
                group_info = XkbKeyGroupInfo(map, keycode);
                groups = XkbNumGroups(group_info);
            }
            // Level 0 of the group the server uses for this key now: group 0
            // is only right while group 0 is current.
            const int32_t base_group = map ? effective_key_group(group, groups, group_info) : 0;
            uint64_t keysym = display_->xkb_keycode_to_keysym(uint8_t(keycode), base_group, 0);
            if (uint32_t c = translate_keysym(keysym, 0))
                add({c, uint8_t(keycode), keysym, uint32_t(base_group), 0});
            if (!map || !map->map || groups <= group)
                continue;
            XkbKeyTypePtr type = XkbKeyKeyType(map, keycode, group);
            if (!type)
                continue;
            for (int32_t level = 0; level < type->num_levels; ++level) {
                uint64_t sym = display_->xkb_keycode_to_keysym(uint8_t(keycode), group, level);
                for (int32_t i = 0; i < type->map_count; ++i) {
                    const XkbKTMapEntryRec& entry = type->map[i];
                    if (!entry.active || entry.level != level)
                        continue;
                    // The effective mask: a virtual modifier such as
                    // LevelThree reaches its level through its real bits.
                    uint8_t mods = entry.mods.mask;
                    if (uint32_t c = translate_keysym(sym, mods))
                        add({c, uint8_t(keycode), sym, uint32_t(group), mods});
                }
            }
        }
        if (map)
            display_->xkb_free_keyboard(map);
        logger_.info("key table of group %d: %zu keys, %zu spare keycodes", group,
                     key_table_.size(), spares_.size());
    });
}

bool xkb_keyboard_t::find_key(uint32_t code_point, xkb_key_entry_t& entry) {
    if (!is_typable_code_point(code_point))
        return false;
    bool found = false;
    on_x_thread([&] {
        base::mutex_guard_t guard(main_lock_);
        for (spare_keycode_t& spare : spares_) {
            if (spare.bound && spare.code_point == code_point) {
                spare.pressed = true;
                entry.keycode = spare.keycode;
                entry.modifiers = current_modifiers();
                found = true;
                return;
            }
        }
        std::vector<xkb_key_entry_t> candidates;
        uint8_t mods = 0;
        bool mods_read = false;
        for (const xkb_key_entry_t& e : key_table_) {
            if (e.code_point != code_point)
                continue;
            xkb_key_entry_t copy = e;
            if (!is_keypad_keysym(e.keysym)) {
                // Num Lock does not matter for such a key.
                if (!mods_read) {
                    mods = current_modifiers();
                    mods_read = true;
                }
                copy.modifiers = uint8_t((copy.modifiers & ~0x10) | (mods & 0x10));
            }
            candidates.push_back(copy);
        }
        if (candidates.empty())
            return;
        if (!mods_read)
            mods = current_modifiers();
        auto exact = std::find_if(candidates.begin(), candidates.end(),
                                  [&](const xkb_key_entry_t& c) { return c.modifiers == mods; });
        entry = exact != candidates.end() ? *exact : candidates.front();
        found = true;
    });
    return found;
}

bool xkb_keyboard_t::is_printable_key(uint8_t modifiers, uint8_t keycode) {
    base::mutex_guard_t guard(main_lock_);
    for (const xkb_key_entry_t& e : key_table_)
        if (e.keycode == keycode && e.modifiers == modifiers)
            return keysym_to_utf32(e.keysym) != 0;
    return false;
}

void xkb_keyboard_t::bind_keycode(uint8_t keycode, const uint64_t* keysyms, int32_t per_keycode) {
    base::x11_keysym_t syms[4] = {};
    for (int32_t i = 0; i < per_keycode && i < 4; ++i)
        syms[i] = keysyms[i];
    display_->change_keyboard_mapping(keycode, per_keycode, syms, 1);
    display_->sync(false);
}

uint8_t xkb_keyboard_t::spare_keycode_for(uint32_t code_point, bool all_levels) {
    require_x_thread("spare_keycode_for");
    // Values from a peer: only Unicode scalar values get a name and a key.
    if (!is_typable_code_point(code_point))
        return 0;
    base::mutex_guard_t guard(main_lock_);
    for (const spare_keycode_t& spare : spares_)
        if (spare.bound && spare.code_point == code_point)
            return spare.keycode;
    char name[16];
    std::snprintf(name, sizeof name, "U%04x", code_point);
    uint64_t keysym = display_->string_to_keysym(name);
    if (keysym == NoSymbol)
        return 0;
    const uint64_t syms[4] = {keysym, all_levels ? keysym : NoSymbol,
                              all_levels ? keysym : NoSymbol, all_levels ? keysym : NoSymbol};
    for (spare_keycode_t& spare : spares_) {
        if (!spare.bound && !spare.pressed) {
            spare.bound = true;
            spare.pressed = true;
            spare.code_point = code_point;
            bind_keycode(spare.keycode, syms, 4);
            return spare.keycode;
        }
    }
    bind_keycode(last_resort_keycode, syms, 4);
    bound_keycode8_ = true;
    return last_resort_keycode;
}

bool xkb_keyboard_t::is_spare_keycode(uint8_t keycode) {
    base::mutex_guard_t guard(main_lock_);
    return std::any_of(spares_.begin(), spares_.end(),
                       [&](const spare_keycode_t& s) { return s.keycode == keycode && s.bound; });
}

void xkb_keyboard_t::release_spare_keycode(uint8_t keycode, bool force) {
    on_x_thread([&] {
        base::mutex_guard_t guard(main_lock_);
        release_spare_keycode_locked(keycode, force);
    });
}

void xkb_keyboard_t::release_spare_keycode_locked(uint8_t keycode, bool force) {
    if (spares_.empty())
        return;
    size_t unpressed = 0;
    if (!force)
        unpressed = size_t(std::count_if(spares_.begin(), spares_.end(),
                                         [](const spare_keycode_t& s) { return !s.pressed; }));
    auto it = std::find_if(spares_.begin(), spares_.end(), [&](const spare_keycode_t& s) {
        return s.bound && s.keycode == keycode;
    });
    if (it == spares_.end())
        return;
    (void)fake_key_locked(keycode, false, 0);
    it->pressed = false;
    if (force || unpressed == 0) {
        it->bound = false;
        it->code_point = 0;
        const uint64_t none = NoSymbol;
        bind_keycode(keycode, &none, 1);
    }
}

void xkb_keyboard_t::unbind_all_spare_keycodes() {
    on_x_thread([this] {
        base::mutex_guard_t guard(main_lock_);
        for (size_t i = 0; i < spares_.size(); ++i)
            if (spares_[i].bound)
                release_spare_keycode_locked(spares_[i].keycode, true);
        spares_.clear();
    });
}

void xkb_keyboard_t::release_spare_keycodes(bool empty_table) {
    on_x_thread([&] {
        base::mutex_guard_t guard(main_lock_);
        for (size_t i = 0; i < spares_.size(); ++i)
            if (spares_[i].bound)
                release_spare_keycode_locked(spares_[i].keycode, false);
        if (empty_table)
            spares_.clear();
    });
}

// ---- key emission and modifier state ----

bool xkb_keyboard_t::fake_key(uint8_t keycode, bool press, uint32_t delay_ms) {
    bool accepted = false;
    on_x_thread([&] {
        base::mutex_guard_t guard(main_lock_);
        accepted = fake_key_locked(keycode, press, delay_ms);
    });
    return accepted;
}

bool xkb_keyboard_t::tap_key_locked(uint8_t keycode) {
    // Press and release in one flight: one sync for both.
    const bool pressed = display_->fake_key_event(keycode, true, 0) != 0;
    const bool released = display_->fake_key_event(keycode, false, 0) != 0;
    display_->sync(false);
    if (pressed && !released &&
        std::find(pressed_.begin(), pressed_.end(), keycode) == pressed_.end())
        pressed_.push_back(keycode);
    if (released)
        pressed_.erase(std::remove(pressed_.begin(), pressed_.end(), keycode), pressed_.end());
    return pressed && released;
}

bool xkb_keyboard_t::holds_key(uint8_t keycode) const {
    base::mutex_guard_t guard(main_lock_);
    return std::find(pressed_.begin(), pressed_.end(), keycode) != pressed_.end();
}

bool xkb_keyboard_t::fake_key_locked(uint8_t keycode, bool press, uint32_t delay_ms) {
    bool accepted = display_->fake_key_event(keycode, press, delay_ms) != 0;
    display_->sync(false);
    if (accepted) {
        auto it = std::find(pressed_.begin(), pressed_.end(), keycode);
        if (press && it == pressed_.end())
            pressed_.push_back(keycode);
        else if (!press && it != pressed_.end())
            pressed_.erase(it);
    }
    return accepted;
}

void xkb_keyboard_t::release_pressed_keys(bool release_spares) {
    on_x_thread([&] {
        if (release_spares)
            release_spare_keycodes(false);
        base::mutex_guard_t guard(main_lock_);
        for (uint32_t keycode : pressed_)
            (void)display_->fake_key_event(keycode, false, 0);
        pressed_.clear();
        // Without it the releases may wait in Xlib's buffer with the keys
        // still down on the server.
        display_->sync(false);
    });
}

bool xkb_keyboard_t::set_modifiers(uint8_t target, bool save) {
    uint8_t current = current_modifiers();
    if (current == target)
        return true;
    if (save) {
        base::atomic_exchange(saved_mask_, current);
        if (base::atomic_byte_compare_exchange(saved_flag_, false, true))
            return false;  // an earlier save is still pending
    }
    for (int32_t bit = 0; bit < 8; ++bit) {
        const uint8_t mask = uint8_t(1u << bit);
        const bool want = (target & mask) != 0;
        if (want == ((current & mask) != 0))
            continue;
        auto row = std::find_if(modifier_keys_.begin(), modifier_keys_.end(),
                                [&](const modifier_key_t& r) { return r.mask == mask; });
        if (row == modifier_keys_.end())
            continue;
        for (uint64_t keysym : row->keysyms) {
            if (keysym == 0) {
                if (mask == mod3_mask)
                    continue;
                if (!base::atomic_bool_load(restoring_flag_))
                    (void)restore_modifiers();
                return false;
            }
            uint8_t keycode = keysym_to_keycode(keysym);
            if (keycode == 0)
                continue;
            const bool lock_key = is_lock_keysym(keysym);
            if (lock_key) {
                (void)fake_key(keycode, true, 0);
                (void)fake_key(keycode, false, 0);
            } else {
                (void)fake_key(keycode, want, 0);
            }
            current = current_modifiers();
            if (((current & mask) != 0) == want)
                break;
            if (lock_key) {
                (void)fake_key(keycode, true, 0);
                (void)fake_key(keycode, false, 0);
            } else {
                (void)fake_key(keycode, !want, 0);
            }
        }
    }
    current = current_modifiers();
    if (current != target && !base::atomic_bool_load(restoring_flag_))
        (void)restore_modifiers();
    return current == target;
}

bool xkb_keyboard_t::restore_modifiers() {
    if (!base::atomic_bool_load(saved_flag_))
        return true;
    if (base::atomic_byte_compare_exchange(restoring_flag_, false, true))
        return false;
    bool result = set_modifiers(base::atomic_load(saved_mask_), false);
    if (!base::atomic_byte_compare_exchange(saved_flag_, true, false))
        return false;
    if (!base::atomic_byte_compare_exchange(restoring_flag_, true, false))
        return false;
    if (result)
        return true;
    logger_.debug("modifier state not restored; releasing every modifier");
    (void)set_modifiers(0, false);
    return false;
}

bool xkb_keyboard_t::type_character(uint32_t code_point, xkb_key_entry_t* entry_out, bool plain) {
    require_x_thread("type_character");
    base::mutex_guard_t guard(main_lock_);
    xkb_key_entry_t entry;
    if (!find_key(code_point, entry))
        return false;
    if (!is_keypad_keysym(entry.keysym))
        entry.modifiers = uint8_t((entry.modifiers & ~0x10) | (current_modifiers() & 0x10));
    if (entry_out)
        *entry_out = entry;
    if (!plain) {
        if (is_spare_keycode(entry.keycode)) {
            // A spare key yields its character on every level: only the
            // modifiers that would turn it into a shortcut are released.
            (void)set_modifiers(uint8_t(current_modifiers() & 0x33), false);
            entry.modifiers &= 0x33;
        }
        if (!set_modifiers(entry.modifiers, true)) {
            (void)restore_modifiers();
            return false;
        }
    }
    return tap_key_locked(entry.keycode);
}

// ---- snapshots ----

std::vector<xkb_key_entry_t> xkb_keyboard_t::key_table() const {
    base::mutex_guard_t guard(main_lock_);
    return key_table_;
}
std::vector<spare_keycode_t> xkb_keyboard_t::spare_keycodes() const {
    base::mutex_guard_t guard(main_lock_);
    return spares_;
}
std::vector<uint32_t> xkb_keyboard_t::pressed_keycodes() const {
    base::mutex_guard_t guard(main_lock_);
    return pressed_;
}
std::vector<keyboard_layout_t> xkb_keyboard_t::layouts() const {
    base::mutex_guard_t guard(layouts_lock_);
    return layouts_;
}
base::string_t xkb_keyboard_t::symbols_name() const {
    base::mutex_guard_t guard(layouts_lock_);
    return symbols_name_;
}
int32_t xkb_keyboard_t::table_group() const {
    base::mutex_guard_t guard(main_lock_);
    return current_group_;
}
bool xkb_keyboard_t::modifiers_saved() const { return base::atomic_bool_load(saved_flag_); }
uint8_t xkb_keyboard_t::saved_modifiers() const { return base::atomic_load(saved_mask_); }

xkb_keyboard_lock_t::xkb_keyboard_lock_t(xkb_keyboard_t* keyboard) : keyboard_(keyboard) {
    if (keyboard_)
        keyboard_->lock_user();
}

xkb_keyboard_lock_t::~xkb_keyboard_lock_t() {
    if (keyboard_)
        keyboard_->unlock_user();
}

}  // namespace input
