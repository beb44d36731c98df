#include "recorder/ui/setup/views/assistant_pages.h"

#include "recorder/ui/setup/views/permissions_page.h"

namespace recorder::onboarding {

using platform::ui::Color;
using platform::ui::Font;

Button ClaudePage::copyButton() const {
  return Button{copied ? "Copied" : "Copy Command", Button::Style::pill, false, false, Intent::copyCommand};
}

std::vector<ConnectRow> ClaudePage::rows() const {
  std::vector<ConnectRow> rows;
  if (!takenPort)
    rows.push_back({"terminal", "Claude Code",
                    "Paste the command in a terminal, then say \u201crecord this\u201d in Claude Code.", copyButton()});
  if (!hasClaudeCode)
    rows.push_back({"sparkle", "No Claude Code yet?",
                    takenPort ? "Install it and sign in." : "Install it and sign in, then copy the command above.",
                    Button{"Get Claude Code", Button::Style::pill, false, false, Intent::getClaudeCode}});
  return rows;
}

std::optional<InfoRow> ClaudePage::controlOff() const {
  if (!takenPort) return std::nullopt;
  return InfoRow{"terminal", "Claude Code can't connect now",
                 "The control API is off: port " + std::to_string(*takenPort) +
                     " is taken by another program. Quit that program, then restart Orvanta Recorder."};
}

std::string ClaudePage::shortAddress(const std::string& url) {
  const auto scheme = url.find("://");
  return scheme == std::string::npos ? url : url.substr(scheme + 3);
}

double ClaudePage::draw(DrawContext& ctx, double x, double top, double width) const {
  double y = top;
  y -=
      PageHeader{
          "Edit with your Claude",
          "Ask Claude Code to edit your videos: \u201ccut the ums\u201d, \u201cadd captions\u201d, \u201czoom in "
          "when I click\u201d. Add Orvanta to it once:"}
          .draw(ctx, x, y, width) +
      22;
  std::vector<RowDrawing> cardRows;
  if (auto off = controlOff()) cardRows.push_back(rowOf(*off));
  for (const auto& row : rows()) cardRows.push_back(rowOf(row));
  y -= drawCard(ctx, x, y, width, cardRows) + 22;
  const Font f{12, Font::Weight::Regular};
  const double midY = y - 8;
  const double w = drawIconLabel(ctx, "info.circle", "Optional, and you can do it any time. Full guide:", x, midY, f,
                                 Color::white(0.45), Color::white(0.45));
  const bool down = ctx.pressed == Intent::openGuide;
  const double linkW = drawLine(ctx, guideText, x + w + 4, midY, f, Color::white(down ? 0.5 : 0.75));
  if (ctx.hits) ctx.hits->add({x + w + 4, midY - 9, linkW, 18}, Intent::openGuide);
  y -= 16;
  return top - y;
}

InfoRow FirstTakePage::stopRow() const {
  if (account)
    return {"link", "Stop, and the link is copied",
            editorInstalled ? "It plays straight away, and the editor opens with your recording."
                            : "It plays straight away from the link."};
  const std::string kept = transcribes ? ", transcript and all." : ".";
  if (editorInstalled) return {"macwindow", "Stop, and it opens in the editor", "It's saved on this computer" + kept};
  return {"macwindow", "Stop, and it's saved",
          "In your recordings folder (the tray's \u201cOpen Recordings Folder\u201d)" + kept};
}

InfoRow FirstTakePage::editRow() const {
  if (transcribes)
    return {
        "scissors", "Edit by deleting words, or ask Claude",
        "The transcript is ready about a second after you stop. Delete words to cut, or tell Claude what you want."};
  return {"scissors", "Edit by deleting words, or ask Claude",
          "Takes get their transcript once the speech model is ready (see the models page). Then delete words to cut, "
          "or tell Claude what you want."};
}

std::string FirstTakePage::accountText() const {
  if (!account) return "Not signed in, so recordings stay on this computer.";
  return "Signed in as " + account->email.value_or("your account");
}

std::vector<Keycap> FirstTakePage::keys() const {
  // One cap per key of "Alt+Shift+N".
  std::vector<Keycap> caps;
  const std::string hotkey = kRecordHotkey;
  for (size_t start = 0; start <= hotkey.size();) {
    const size_t end = std::min(hotkey.find('+', start), hotkey.size());
    caps.push_back({hotkey.substr(start, end - start), std::nullopt});
    start = end + 1;
  }
  return caps;
}

double FirstTakePage::draw(DrawContext& ctx, double x, double top, double width) const {
  auto& c = ctx.canvas;
  double y = top;
  y -= PageHeader{"Make your first recording",
                  std::string(kRecordHotkey) +
                      " starts recording your screen, face and voice from any app. Press it again to stop. Try it now; "
                      "a test recording stops itself after 10 seconds."}
           .draw(ctx, x, y, width) +
       24;
  // The key row, centred across the page.
  const Font words{12, Font::Weight::Medium};
  const std::string caption = "start \u00b7 stop";
  const auto caps = keys();
  const double rowW =
      double(caps.size()) * Keycap::width + double(caps.size()) * 10 + 6 + c.measure(caption, words).width;
  double kx = x + (width - rowW) / 2;
  for (const auto& key : caps) {
    key.draw(ctx, kx, y);
    kx += Keycap::width + 10;
  }
  drawLine(ctx, caption, kx + 6, y - Keycap::height / 2, words, Color::white(0.45));
  y -= Keycap::height + 24;
  y -= drawCard(ctx, x, y, width, {rowOf(stopRow()), rowOf(editRow())}) + 24;
  // The account line.
  const Font f{12, Font::Weight::Regular};
  const double midY = y - 8;
  if (account) {
    const double w = drawIconLabel(ctx, "person.crop.circle.fill", "Signed in as ", x, midY, f, Color::white(0.45),
                                   Color::white(0.45));
    drawLine(ctx, account->email.value_or("your account"), x + w, midY, f, Color::white(0.75));
  } else {
    drawIconLabel(ctx, "person.crop.circle", accountText(), x, midY, f, Color::white(0.45), Color::white(0.45));
  }
  y -= 16;
  return top - y;
}

}  // namespace recorder::onboarding
