// Input wiring of the preview widget: the toolkit's pointer, wheel, key and scroll bar events
// turned into the viewer's handlers.
#include <gdk/gdkkeysyms.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollerlegacy.h>
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/native.h>

#include <algorithm>
#include <cmath>

#include "viewer/gtk/imagebox.h"

namespace {

// Maps each modifier and each held mouse button to the viewer's shift bits. Example: Shift with
// the left button held gives ssShift and ssLeft.
TShiftState ShiftFromState(Gdk::ModifierType state) {
  auto has = [state](Gdk::ModifierType bit) { return (state & bit) == bit; };
  TShiftState shift = 0;
  if (has(Gdk::ModifierType::SHIFT_MASK)) shift |= ShiftBit(ssShift);
  if (has(Gdk::ModifierType::ALT_MASK)) shift |= ShiftBit(ssAlt);
  if (has(Gdk::ModifierType::CONTROL_MASK)) shift |= ShiftBit(ssCtrl);
  if (has(Gdk::ModifierType::BUTTON1_MASK)) shift |= ShiftBit(ssLeft);
  if (has(Gdk::ModifierType::BUTTON2_MASK)) shift |= ShiftBit(ssMiddle);
  if (has(Gdk::ModifierType::BUTTON3_MASK)) shift |= ShiftBit(ssRight);
  return shift;
}

// Only the three standard buttons map; other buttons return false and the event is dropped.
bool ButtonFromToolkit(guint button, TMouseButton& out) {
  switch (button) {
    case GDK_BUTTON_PRIMARY:
      out = mbLeft;
      return true;
    case GDK_BUTTON_MIDDLE:
      out = mbMiddle;
      return true;
    case GDK_BUTTON_SECONDARY:
      out = mbRight;
      return true;
    default:
      return false;
  }
}

// The keys the viewer looks at, as its key numbers; 0 for the others.
int KeyFromKeyval(guint keyval) {
  // Keypad variants give the same key numbers as the main keys.
  switch (keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
      return vkShift;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up:
      return vkPrior;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
      return vkNext;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
      return vkEnd;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      return vkHome;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return vkLeft;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      return vkUp;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return vkRight;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      return vkDown;
    default:
      return 0;
  }
}

int ToInt(double v) {
  // NaN fails v == v and gives 0. Other values are floored, not truncated, so -0.5 becomes -1 and
  // stays left of the edge. The clamp to about ±2^30 leaves room for subtracting the edge.
  if (!(v == v)) return 0;
  return static_cast<int>(std::clamp(std::floor(v), -1073741824.0, 1073741823.0));
}

}  // namespace

void TImageBox::SetupInput() {
  // Press, move and release as the window delivers them: while a button is down the widget
  // keeps getting the pointer, also outside its area, which the drags rely on.
  auto pointer = Gtk::EventControllerLegacy::create();
  pointer->signal_event().connect(sigc::mem_fun(*this, &TImageBox::OnInputEvent), false);
  add_controller(pointer);

  auto wheel = Gtk::EventControllerScroll::create();
  // Only vertical deltas, in whole steps, so dy counts notches.
  wheel->set_flags(Gtk::EventControllerScroll::Flags::VERTICAL |
                   Gtk::EventControllerScroll::Flags::DISCRETE);
  wheel->signal_scroll().connect(
      [this, w = wheel.get()](double, double dy) {
        // Scroll events carry no position here, so the last pointer position from InputButton or
        // InputMotion anchors the wheel.
        InputWheel(w->get_current_event_state(), dy, lastPointerX_, lastPointerY_);
        return true;
      },
      false);
  add_controller(wheel);

  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) {
        // Unknown keys return false and go on to the rest of the window.
        return InputKey(true, keyval, state);
      },
      false);
  keys->signal_key_released().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) { InputKey(false, keyval, state); });
  add_controller(keys);
}

bool TImageBox::OnInputEvent(const Glib::RefPtr<const Gdk::Event>& event) {
  const Gdk::Event::Type type = event->get_event_type();
  // A broken grab ends the viewer's mouse capture; the event itself is left unclaimed.
  if (type == Gdk::Event::Type::GRAB_BROKEN) {
    InputGrabBroken();
    return false;
  }
  if (type == Gdk::Event::Type::ENTER_NOTIFY || type == Gdk::Event::Type::LEAVE_NOTIFY) {
    InputCrossing(type == Gdk::Event::Type::ENTER_NOTIFY);
    return false;
  }
  if (type != Gdk::Event::Type::BUTTON_PRESS && type != Gdk::Event::Type::BUTTON_RELEASE &&
      type != Gdk::Event::Type::MOTION_NOTIFY)
    return false;
  // Event positions are relative to the window's surface; the widget wants its own.
  double x = 0, y = 0;
  if (!event->get_position(x, y)) return false;
  Gtk::Native* native = get_native();
  auto* nativeWidget = dynamic_cast<Gtk::Widget*>(native);
  if (!native || !nativeWidget) return false;
  double sx = 0, sy = 0;
  // Event positions come in surface coordinates. The surface transform is subtracted to reach the
  // native widget, then the position is translated into this widget.
  native->get_surface_transform(sx, sy);
  double wx = 0, wy = 0;
  if (!nativeWidget->translate_coordinates(*this, x - sx, y - sy, wx, wy)) return false;
  const Gdk::ModifierType state = event->get_modifier_state();
  if (type == Gdk::Event::Type::MOTION_NOTIFY) {
    InputMotion(state, wx, wy);
    return false;
  }
  const bool press = type == Gdk::Event::Type::BUTTON_PRESS;
  InputButton(press, event->get_button(), state, wx, wy);
  // Only a press that leaves pressButton_ non-negative is claimed; moves and releases always go
  // on.
  return press && pressButton_ >= 0;
}

void TImageBox::InputButton(bool press, guint button, Gdk::ModifierType state, double x, double y) {
  TMouseButton b;
  if (!ButtonFromToolkit(button, b)) return;
  const int edge = EdgeWidth();
  // Subtracting the edge gives view coordinates. Example: edge 2 turns (10,5) into (8,3).
  const int cx = ToInt(x) - edge, cy = ToInt(y) - edge;
  // Kept for the wheel, which has no position of its own.
  lastPointerX_ = x;
  lastPointerY_ = y;
  if (press) {
    // Presses on the scroll bars or the frame belong to them, not to the picture.
    if (cx < 0 || cy < 0 || cx >= ViewWidth() || cy >= ViewHeight()) return;
    MouseDown(b, ShiftFromState(state), cx, cy);
  } else {
    // Releases pass even outside the view, so a drag that ends over a bar or outside the widget
    // still finishes.
    MouseUp(b, ShiftFromState(state), cx, cy);
  }
}

void TImageBox::InputMotion(Gdk::ModifierType state, double x, double y) {
  lastPointerX_ = x;
  lastPointerY_ = y;
  const int edge = EdgeWidth();
  // Motion is not bounded; drags rely on getting negative and far positions.
  MouseMove(ShiftFromState(state), ToInt(x) - edge, ToInt(y) - edge);
}

void TImageBox::InputCrossing(bool enter) {
  if (enter) {
    if (OnMouseEnter) OnMouseEnter(this);
  } else {
    if (OnMouseLeave) OnMouseLeave(this);
  }
}

void TImageBox::InputGrabBroken() { MouseCaptureLost(); }

void TImageBox::InputWheel(Gdk::ModifierType state, double dy, double x, double y) {
  // |dy| is truncated and capped at 100, so a fractional dy below 1 sends nothing. Each notch is
  // 120 units with the sign flipped. Example: dy=2 gives two calls with -120.
  const int notches = static_cast<int>(std::min(std::fabs(std::trunc(dy)), 100.0));
  const int edge = EdgeWidth();
  for (int i = 0; i < notches; ++i)
    MouseWheel(ShiftFromState(state), dy > 0 ? -120 : 120, ToInt(x) - edge, ToInt(y) - edge);
}

bool TImageBox::InputKey(bool press, guint keyval, Gdk::ModifierType state) {
  const int key = KeyFromKeyval(keyval);
  if (key == 0) return false;
  const TShiftState shift = ShiftFromState(state);
  if (!press) {
    KeyUp(key, shift);
    return false;
  }
  // A Shift press goes to KeyDown unclaimed. Other known keys are claimed only if SpecialKey
  // handles them.
  if (key == vkShift) {
    KeyDown(key, shift);
    return false;
  }
  return SpecialKey(key, shift);
}

void TImageBox::TakeFocus() {
  // Does nothing if the widget cannot take focus.
  if (get_focusable()) grab_focus();
}

void TImageBox::SetAutoScrollTimer(bool active) {
  if (active) {
    // Repeated activation keeps the one running timer.
    if (!autoScrollTimer_.connected())
      autoScrollTimer_ = Glib::signal_timeout().connect(
          sigc::mem_fun(*this, &TImageBox::OnAutoScrollTimer), kAutoScrollInterval);
  } else if (!inAutoScrollTick_) {
    // Inside a tick the handler's result stops the timer.
    autoScrollTimer_.disconnect();
  }
}

bool TImageBox::OnAutoScrollTimer() {
  // The flag lets AutoScrollTick switch the timer off without a disconnect. Returning
  // AutoScrollActive() false ends the timeout instead.
  inAutoScrollTick_ = true;
  AutoScrollTick();
  inAutoScrollTick_ = false;
  return AutoScrollActive();
}

void TImageBox::ScrollBarChange(bool horizontal, double value) {
  // The bar's value is in 0..65535 units and is floored before it goes on.
  ScrollBarMessage(horizontal, scPosition, ToInt(value));
}
