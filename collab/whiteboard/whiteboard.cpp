// collab/whiteboard/whiteboard.cpp: the whiteboard model and its thread.
#include "collab/whiteboard/whiteboard.h"

#include <atomic>
#include <utility>

#include "base/log/telemetry.h"
#include "base/text/string.h"

namespace collab {

whiteboard_surface_t::~whiteboard_surface_t() = default;

namespace {

base::color_t colour_of_word(uint32_t word) {
    return base::color_t::make(uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                               uint8_t(word >> 24));
}

}  // namespace

whiteboard_t::whiteboard_t(options_t options)
    : options_(std::move(options)),
      since_repaint_(options_.clock),
      since_cap_line_(options_.clock) {
    thread_.start("whiteboard");
    attached_.store(true);
}

whiteboard_t::~whiteboard_t() {
    thread_.invoke(base::closure_t([this] {
        if (surface_) {
            surface_->teardown();
            surface_.reset();
        }
    }));
    attached_.store(false);
    thread_.stop();
    entries_.clear();
    surface_.reset();
}

void whiteboard_t::run(const char* what, const std::function<void()>& job) {
    if (!attached_.load()) {
        logger_.info("%s after the whiteboard closed: dropped", what);
        return;
    }
    thread_.invoke(base::closure_t([&job] { job(); }));
}

bool whiteboard_t::drawing(uint32_t session) const {
    auto it = entries_.find(session);
    return it != entries_.end() && it->second.tool != tool_none && it->second.tool != tool_control;
}

bool whiteboard_t::is_drawing(uint32_t session) {
    bool result = false;
    run("is_drawing", [&] { result = drawing(session); });
    return result;
}

whiteboard_t::entry_t* whiteboard_t::drawable_entry(uint32_t session) {
    if (!surface_ready())
        return nullptr;
    auto it = entries_.find(session);
    return it == entries_.end() ? nullptr : &it->second;
}

void whiteboard_t::do_stop(uint32_t session) {
    auto it = entries_.find(session);
    if (it != entries_.end())
        it->second.tool = tool_none;
}

void whiteboard_t::stop_drawing(uint32_t session) {
    run("stop_drawing", [&] { do_stop(session); });
}

bool whiteboard_t::ensure_surface() {
    if (!options_.composited || !options_.composited()) {
        logger_.info("no compositing manager: the whiteboard cannot draw");
        return false;
    }
    if (surface_ready())
        return true;
    std::unique_ptr<whiteboard_surface_t> next =
        options_.make_surface ? options_.make_surface() : nullptr;
    if (surface_)
        surface_->teardown();
    surface_.reset();
    if (!next || !next->init()) {
        logger_.error("the whiteboard's overlay cannot be made");
        return false;
    }
    surface_ = std::move(next);
    return true;
}

void whiteboard_t::redraw(bool force) {
    if (!surface_ready())
        return;
    if (!force && since_repaint_.elapsed_us() <= repaint_interval_us)
        return;
    surface_->begin_frame();
    for (const auto& [session, entry] : entries_)
        for (const auto& shape : entry.shapes)
            shape->draw(*surface_);
    surface_->end_frame();
    since_repaint_.restart();
}

bool whiteboard_t::begin_shape(uint32_t session, uint8_t tool, uint32_t colour, wb_point_t p) {
    bool drawing_after = false;
    run("begin_shape", [&] {
        begin_on_thread(session, tool, colour, p);
        drawing_after = drawing(session);
    });
    return drawing_after;
}

void whiteboard_t::begin_on_thread(uint32_t session, uint8_t tool, uint32_t colour, wb_point_t p) {
    if (!ensure_surface() || drawing(session))
        return;
    if (tool >= tool_free_hand && tool <= tool_filled_arrow) {
        entry_t& entry = entries_[session];
        if (entry.shapes.size() >= max_shapes) {
            if (!cap_logged_ || since_cap_line_.elapsed_us() >= 1000000) {
                logger_.warning("session %u holds %u shapes: new strokes are ignored", session,
                                uint32_t(entry.shapes.size()));
                cap_logged_ = true;
                since_cap_line_.restart();
            }
            return;
        }
        std::unique_ptr<whiteboard_shape_t> shape = make_shape(tool, p, colour_of_word(colour));
        if (!shape)
            return;
        if (!usage_recorded_ && options_.usage) {
            options_.usage->log_event(0x0103, "whiteboard", base::string_t());
            usage_recorded_ = true;
        }
        logger_.info("session %u begins a %s at (%d, %d)", session, shape->name().c_str(), p.x,
                     p.y);
        entry.shapes.push_back(std::move(shape));
        entry.tool = tool;
        redraw(true);
    } else if (tool == tool_erase_shape) {
        auto it = entries_.find(session);
        if (it != entries_.end())
            it->second.tool = tool_erase_shape;
    }
}

void whiteboard_t::do_move(uint32_t session, wb_point_t p) {
    if (!surface_ready())
        return;
    if (!drawing(session)) {
        logger_.warning("a move of session %u without a stroke", session);
        return;
    }
    entry_t& entry = entries_[session];
    if (entry.tool == tool_erase_shape) {
        do_erase_at(session, p);
        redraw(false);
        return;
    }
    if (entry.shapes.empty()) {
        logger_.warning("a move of session %u without a shape", session);
        return;
    }
    entry.shapes.back()->extend(p);
    redraw(false);
}

void whiteboard_t::move_to(uint32_t session, wb_point_t p) {
    if (!attached_.load()) {
        logger_.info("move_to after the whiteboard closed: dropped");
        return;
    }
    if (queued_moves_.load() >= max_queued_moves) {
        run("move_to", [&] { do_move(session, p); });
        return;
    }
    ++queued_moves_;
    const bool queued = thread_.post(base::closure_t([this, session, p] {
        --queued_moves_;
        do_move(session, p);
    }));
    if (!queued)
        --queued_moves_;
}

void whiteboard_t::sync() {
    run("sync", [] {});
}

void whiteboard_t::do_erase_at(uint32_t session, wb_point_t p) {
    entry_t* entry = drawable_entry(session);
    if (!entry)
        return;
    auto& shapes = entry->shapes;
    for (auto shape = shapes.rbegin(); shape != shapes.rend(); ++shape) {
        if ((*shape)->hit_test(p)) {
            shapes.erase(std::next(shape).base());
            break;
        }
    }
    redraw(false);
}

void whiteboard_t::erase_at(uint32_t session, wb_point_t p) {
    run("erase_at", [&] { do_erase_at(session, p); });
}

void whiteboard_t::finish_at(uint32_t session, wb_point_t p) {
    run("finish_at", [&] {
        if (!surface_ready())
            return;
        do_move(session, p);
        do_stop(session);
        redraw(true);
        logger_.info("session %u finished a stroke at (%d, %d)", session, p.x, p.y);
    });
}

void whiteboard_t::cancel_shape(uint32_t session) {
    run("cancel_shape", [&] {
        entry_t* entry = drawable_entry(session);
        if (!entry)
            return;
        if (!entry->shapes.empty())
            entry->shapes.pop_back();
        do_stop(session);
        logger_.info("session %u cancelled its shape", session);
        redraw(false);
    });
}

void whiteboard_t::erase_all(uint32_t session) {
    run("erase_all", [&] {
        entry_t* entry = drawable_entry(session);
        if (!entry)
            return;
        entry->shapes.clear();
        redraw(true);
    });
}

std::vector<base::string_t> whiteboard_t::shape_names(uint32_t session) {
    std::vector<base::string_t> names;
    run("shape_names", [&] {
        auto it = entries_.find(session);
        if (it != entries_.end())
            for (const auto& shape : it->second.shapes)
                names.push_back(shape->name());
    });
    return names;
}

bool whiteboard_t::has_surface() {
    bool result = false;
    run("has_surface", [&] { result = surface_ != nullptr; });
    return result;
}

}  // namespace collab
