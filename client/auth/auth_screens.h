#pragma once

// The screens a person sees before and around signing in: "/" (the landing page),
// "/login" (with the authenticator-code
// step), "/forgot-password", "/reset-password", "/register/owner", "/join", "/dashboard-redirect",
// the step-up confirmation dialog and the "session timed out" panel. They read and change the
// page's auth context (auth()) and move through the router they are given.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/screen_table.h"
#include "ui/router.h"
#include "ui/vnode.h"

namespace qm {

// The sign-in screens as screen-table entries, all open to everyone: "/" (the landing table),
// "/login", "/forgot-password", "/reset-password", "/register/owner", "/join",
// "/dashboard-redirect", and "/register/employee" and "/register/employee/:id", which go to
// "/login" (staff accounts come from invitations only). The screens move through `router`.
std::vector<shell::ScreenEntry> authScreenEntries(ui::Router& router);

// Where "/" sends a visitor: a signed-in person to "/dashboard-redirect", a signed-out one in the
// desktop host or the mobile shell to "/login"; nothing for a signed-out visitor in a browser,
// who stays on the landing page with the way to sign in.
std::optional<std::string> landingTarget(bool signedIn);

// "/": goes where landingTarget says once shown, else the landing page with "Sign in".
ui::VNode landingScreen(ui::Router& router);

// "/login": e-mail and password, then the 6-digit authenticator code when the account asks for
// it; on success goes to where sign-in answers (the "redirect" query parameter when it is a
// path of this page).
ui::VNode loginScreen(ui::Router& router);
// "/forgot-password": asks for a recovery e-mail.
ui::VNode forgotPasswordScreen(ui::Router& router);
// "/reset-password": sets a new password with the recovery session an e-mailed link gave the
// page; goes to "/login" 2 s after success.
ui::VNode resetPasswordScreen(ui::Router& router);
// "/join?token=...": accepts a staff invitation.
ui::VNode joinScreen(ui::Router& router);
// "/register/owner": confirms the owner's e-mail with a code, then creates their store.
ui::VNode registerOwnerScreen(ui::Router& router);
// "/dashboard-redirect": sends the visitor on (see dashboardRedirectTarget).
ui::VNode dashboardRedirectScreen(ui::Router& router);

// The page's origin ("https://shop.example"), which recovery links are made to open. Natively
// (no page) "http://localhost".
std::string pageOrigin();

struct StepUpDialogProps {
  std::string scope;
  // What the person is about to do, in words: "change the payout account".
  std::string actionLabel;
  std::optional<std::string> agencyId;
  // The server function that sends the code ("super-admin-otp" when empty).
  std::string sendFunction;
  // Runs once: the accepted code, or nothing when the person cancelled.
  std::function<void(std::optional<std::string>)> onDone;
};
// The dialog "Confirm this change": sends an e-mailed code and checks it. The owner renders it
// while a confirmation is wanted and removes it once onDone ran.
ui::VNode stepUpDialog(StepUpDialogProps props);

// The panel shown in place of a screen whose request failed because the session ran out and
// could not be renewed: "Your session timed out" and how to go on.
ui::VNode sessionTimedOutPanel();

}  // namespace qm
