// The ban notice on the home page and the text it scrolls.

#include <string>

#include "app/pages/page_helpers.h"
#include "app/pages/pages.h"
#include "build_settings.h"
#include "ui/text_helpers.h"
#include "ui/theme.h"
#include "ui/widgets.h"

std::string BuildBanText(const AppState& app) {
    std::string text = "You (" + app.banName + ") got banned for: ";
    text += app.banReason.empty() ? std::string("(no reason given)") : app.banReason;
    text += " by ";
    text += app.bannedBy.empty() ? std::string("the game's rules") : app.bannedBy;
    text += "\n\n";
    if (app.banEnds != 0) {
        text += "Your ban ends: " + FormatDateTime(app.banEnds);
    } else {
        text += "This ban is permanent.";
    }
    text += "\n\nIn the meantime, re-read the code of conduct carefully to avoid future bans.\n\n";
    text += "If you think the ban is a mistake, contact: ";
    text += BuildSettings::SupportEmail;
    return text;
}

void DrawBanNotice(AppState& app) {
    // Tests banEnds against 0 just as BuildBanText does, so headline and text agree.
    const std::string headline = app.banEnds != 0 ? "You are banned until " + FormatDateTime(app.banEnds)
                                                  : std::string("You are banned permanently");
    PageText(headline, 380, 212, 2.2f, ColorBad);
    // EnterPage resets documentScroll, not banScroll.
    ScrollTextBox(Rectangle{80, 230, 600, 140}, BuildBanText(app), app.banScroll, 1.6f);
    if (Button(Rectangle{180, 382, 190, 34}, "Code of conduct", true, 1.8f, ColorText)) {
        EnterPage(app, PageId::CodeOfConductPage);
    }
    // PLAY stays visible so the player sees what the ban takes away; it never reacts.
    Button(Rectangle{390, 382, 190, 34}, "PLAY", false, 3, ColorText);
}
