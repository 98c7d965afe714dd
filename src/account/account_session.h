#pragma once

#include <QString>

#include <optional>

// What other services may know of the account: who is signed in. Routes keep a store per account
// and drop results of an account that signed out while they waited.
class AccountSession
{
public:
    virtual ~AccountSession() = default;
    // The signed-in account's subject ("sub" of its access token); none while signed out.
    virtual std::optional<QString> subject() const = 0;
    bool signedIn() const { return subject().has_value(); }
};
