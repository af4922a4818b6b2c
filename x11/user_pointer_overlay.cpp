#include "x11/user_pointer_overlay.h"

#include <algorithm>

#include "x11/layer.h"
// Xlib last: its macros clash with other headers.
#include <X11/Xlib.h>

namespace x11 {

namespace {

// The arrow's outline in its window, tip at (0, 0).
const base::x11_point_t arrow_points[] = {{0, 0},  {0, 17}, {3, 14},  {6, 18},
                                          {9, 17}, {7, 13}, {12, 12}, {0, 0}};
constexpr int32_t arrow_point_count = 8;
constexpr int32_t full_circle = 360 * 64;

void thick_black_lines(base::x11_drawable_t& on) {
    on.set_foreground(0);
    on.set_line_attributes(2, LineSolid, CapRound, JoinRound);
}

}  // namespace

// ---- click_ripple_t ----

click_ripple_t::click_ripple_t(const base::x11_display_ptr_t& display,
                               const base::x11_window_ptr_t& window, int32_t x, int32_t y,
                               unsigned long colour)
    : display_(display),
      window_(window),
      x_(x),
      y_(y),
      colour_(colour),
      mask_(display, *window, side, side, 1) {}

click_ripple_t::~click_ripple_t() = default;

void click_ripple_t::show() {
    window_->map();
    window_->move(x_ - side / 2, y_ - side / 2);
    display_->flush();
    step();
}

void click_ripple_t::step() {
    if (growing_) {
        diameter_ += 10;
        if (diameter_ > 95) {
            diameter_ = side;
            growing_ = false;
        }
    } else {
        diameter_ = std::max(diameter_ - 10, 0);
    }
    if (diameter_ == 0) {
        finished_ = true;
        return;
    }
    draw(true);
}

void click_ripple_t::draw(bool reshape) {
    if (finished_)
        return;
    int32_t d = diameter_;
    int32_t offset = 0;
    if (d <= 95)
        offset = side / 2 - d / 2;
    else
        d = side;
    if (reshape) {
        mask_.set_foreground(0);
        mask_.fill_rectangle(0, 0, side, side);
        mask_.set_foreground(1);
        display_->flush();
        mask_.fill_arc(offset, offset, uint32_t(d), uint32_t(d), 0, full_circle);
        window_->shape_combine_mask(mask_);
    }
    window_->set_foreground(colour_);
    window_->fill_rectangle(0, 0, side, side);
    display_->flush();
    thick_black_lines(*window_);
    window_->draw_arc(offset, offset, uint32_t(d), uint32_t(d), 0, full_circle);
    display_->flush();
}

void click_ripple_t::hide() {
    window_->unmap();
    display_->flush();
}

// ---- user_pointer_overlay_t ----

// Shared with the timers' expiries, which may still be on their way when
// the overlay goes: they reach it only while it is alive.
struct user_pointer_overlay_t::timer_token_t {
    std::mutex mutex;
    user_pointer_overlay_t* overlay = nullptr;
};

unsigned long user_pointer_overlay_t::colour_of(uint32_t index) {
    static const unsigned long colours[] = {0xB2B2FF, 0xB2FFB2, 0xFFB2B2};
    return colours[index % 3];
}

base::string_t user_pointer_overlay_t::label_of(const base::string_t& name) {
    if (name.length() <= max_label_bytes)
        return name;
    // Never inside a character: the two-byte conversion could not decode it.
    uint32_t cut = max_label_bytes - 3;
    const char* text = name.c_str();
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80)
        --cut;
    return base::string_t::format("%.*s...", int(cut), text);
}

user_pointer_overlay_t::user_pointer_overlay_t(const base::string_t& name, uint32_t colour_index)
    : text_window_t(label_of(name), colour_of(colour_index), 0, 70, base::string_t(label_font)),
      overlay_logger_("user_pointer_overlay"),
      colour_(colour_of(colour_index)),
      token_(std::make_shared<timer_token_t>()) {
    token_->overlay = this;
    // The expiries run on threads of the C library: they post to the X
    // thread, where the token says whether the overlay still exists.
    const auto forward = [](std::shared_ptr<timer_token_t> token,
                            void (user_pointer_overlay_t::*work)()) {
        return [token, work] {
            user_pointer_overlay_t* overlay = nullptr;
            {
                std::lock_guard lock(token->mutex);
                overlay = token->overlay;
            }
            if (!overlay)
                return;
            overlay->dispatcher_->post(
                [token, work] {
                    std::lock_guard lock(token->mutex);
                    if (token->overlay)
                        (token->overlay->*work)();
                },
                token.get());
        };
    };
    hide_timer_ = std::make_unique<base::posix_timer_t>(
        forward(token_, &user_pointer_overlay_t::on_hide_expiry));
    animation_timer_ =
        std::make_unique<base::posix_timer_t>(forward(token_, &user_pointer_overlay_t::animate));
}

user_pointer_overlay_t::~user_pointer_overlay_t() {
    destroy();
    hide_timer_.reset();
    animation_timer_.reset();
    dispatcher_->cancel(token_.get());
    {
        std::lock_guard lock(token_->mutex);
        token_->overlay = nullptr;
    }
    {
        base::mutex_guard_t lock(ripple_lock_);
        for (auto& ripple : ripples_)
            ripple->hide();
        ripples_.clear();
    }
    arrow_.reset();
}

void user_pointer_overlay_t::load_font(bool& loaded) {
    text_window_t::load_font(loaded);
    if (loaded)
        return;
    overlay_logger_.warning("font \"%s\" not found: trying \"fixed\"", font_name_.c_str());
    font_name_ = "fixed";
    text_window_t::load_font(loaded);
}

void user_pointer_overlay_t::create() {
    if (forwarded([this] { create(); }))
        return;
    if (is_created())
        return;
    text_window_t::create();
    if (!text_window_t::is_created())
        return;
    create_window(20, 20, arrow_);
    base::mutex_guard_t lock(lock_);
    if (!handlers_added_) {
        const auto handler = base::callback_t<void(const base::x11_event_t&)>(
            [this](const base::x11_event_t& event) { on_expose(event); });
        dispatcher_->add_handler(Expose, handler, this, 2, 0);
        dispatcher_->add_handler(ConfigureNotify, handler, this, 2, 0);
        handlers_added_ = true;
    }
    ready_ = true;
}

bool user_pointer_overlay_t::is_created() const {
    base::mutex_guard_t lock(lock_);
    return text_window_t::is_created() && ready_;
}

bool user_pointer_overlay_t::is_shown() const {
    base::mutex_guard_t lock(lock_);
    return text_window_t::is_shown() && ready_ && pointer_shown_;
}

void user_pointer_overlay_t::show() {
    if (forwarded([this] { show(); }))
        return;
    base::mutex_guard_t lock(lock_);
    if (!text_window_t::is_created() || !ready_ || is_shown())
        return;
    text_window_t::show();
    arrow_->map();
    display_->flush();
    pointer_shown_ = true;
}

void user_pointer_overlay_t::hide() {
    if (forwarded([this] { hide(); }))
        return;
    base::mutex_guard_t lock(lock_);
    if (!text_window_t::is_shown() || !ready_ || !pointer_shown_)
        return;
    text_window_t::hide();
    arrow_->unmap();
    display_->flush();
    pointer_shown_ = false;
}

void user_pointer_overlay_t::destroy() {
    if (forwarded([this] { destroy(); }))
        return;
    text_window_t::destroy();
    base::mutex_guard_t lock(lock_);
    if (handlers_added_) {
        dispatcher_->remove_handler(Expose, this, 0);
        dispatcher_->remove_handler(ConfigureNotify, this, 0);
        handlers_added_ = false;
    }
    if (ready_)
        expose_arrow(false);
    ready_ = false;
}

void user_pointer_overlay_t::expose_arrow(bool propagate) {
    if (!arrow_)
        return;
    XEvent event{};
    event.xexpose.type = Expose;
    event.xexpose.display = display_->native();
    event.xexpose.window = arrow_->id();
    // A repaint hint: the next move or expose draws the arrow anyway.
    (void)display_->send_event(arrow_->id(), propagate, ExposureMask, event);
    display_->flush();
}

void user_pointer_overlay_t::move_pointer(int32_t x, int32_t y, int32_t buttons) {
    if (forwarded([&] { move_pointer(x, y, buttons); }))
        return;
    base::mutex_guard_t lock(lock_);
    if (!text_window_t::is_created() || !ready_)
        return;
    // The label sits below and right of the tip; move shows both windows.
    move(x + 10, y + 15);
    arrow_->move(x, y);
    display_->flush();
    draw_pointer();
    hide_timer_->start(hide_after_us);
    if (!(buttons & button_click))
        return;
    base::mutex_guard_t ripples(ripple_lock_);
    if (ripples_.size() >= max_ripples)
        remove_ripple(ripples_.front().get());
    base::x11_window_ptr_t window;
    create_window(click_ripple_t::side, click_ripple_t::side, window);
    auto ripple = std::make_unique<click_ripple_t>(display_, window, x, y, colour_);
    ripple->show();
    ripples_.push_back(std::move(ripple));
    if (!animation_timer_->is_running())
        animation_timer_->start(animation_us);
}

void user_pointer_overlay_t::draw_pointer() {
    uint32_t w = 0, h = 0;
    arrow_->get_geometry(w, h);
    base::x11_pixmap_t mask(display_, *arrow_, w, h, 1);
    mask.set_foreground(0);
    mask.fill_rectangle(0, 0, w, h);
    mask.set_foreground(1);
    mask.fill_polygon(arrow_points, arrow_point_count, Nonconvex, CoordModeOrigin);
    mask.set_line_attributes(2, LineSolid, CapRound, JoinRound);
    mask.draw_lines(arrow_points, arrow_point_count, CoordModeOrigin);
    arrow_->shape_combine_mask(mask);
    arrow_->set_foreground(colour_);
    arrow_->fill_polygon(arrow_points, arrow_point_count, Nonconvex, CoordModeOrigin);
    thick_black_lines(*arrow_);
    arrow_->draw_lines(arrow_points, arrow_point_count, CoordModeOrigin);
    display_->flush();
}

void user_pointer_overlay_t::on_expose(const base::x11_event_t& event) {
    if (!pointer_shown_ || !event.event)
        return;
    const Window window = event.event->xany.window;
    if (window != arrow_->id() && window != window_->id()) {
        base::mutex_guard_t ripples(ripple_lock_);
        for (auto& ripple : ripples_)
            if (ripple->window_id() == window)
                ripple->draw(false);
        return;
    }
    base::mutex_guard_t lock(lock_);
    draw_pointer();
    draw();
}

void user_pointer_overlay_t::animate() {
    if (forwarded([this] { animate(); }))
        return;
    base::mutex_guard_t ripples(ripple_lock_);
    for (size_t i = 0; i < ripples_.size();) {
        click_ripple_t* ripple = ripples_[i].get();
        ripple->step();
        if (ripple->is_finished())
            remove_ripple(ripple);
        else
            ++i;
    }
    if (ripples_.empty())
        animation_timer_->stop();
}

void user_pointer_overlay_t::on_hide_expiry() { hide(); }

void user_pointer_overlay_t::remove_ripple(click_ripple_t* ripple) {
    base::mutex_guard_t ripples(ripple_lock_);
    ripple->hide();
    auto it = std::find_if(ripples_.begin(), ripples_.end(),
                           [ripple](const auto& r) { return r.get() == ripple; });
    if (it != ripples_.end())
        ripples_.erase(it);
    // The arrow and label are repainted if the disc covered them.
    expose_arrow(true);
}

uint32_t user_pointer_overlay_t::ripple_count() const {
    base::mutex_guard_t ripples(ripple_lock_);
    return uint32_t(ripples_.size());
}

base::x11_xid_t user_pointer_overlay_t::arrow_window_id() const {
    base::mutex_guard_t lock(lock_);
    return arrow_ ? arrow_->id() : 0;
}

bool user_pointer_overlay_t::animation_running() const { return animation_timer_->is_running(); }

}  // namespace x11
