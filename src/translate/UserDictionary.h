#pragma once

#include "translate/Glossary.h"

#include <QString>

// The user's dictionary of names as the shell's menu opens it: where the file is, and what a new
// one starts with.
class UserDictionary {
public:
    virtual ~UserDictionary() = default;

    // Its path; creates the folder that holds it.
    virtual QString file() = 0;
    virtual QString templateText() = 0;
};

// The glossary's own file under the user's configuration folder.
class GlossaryDictionary final : public UserDictionary {
public:
    QString file() override { return Glossary::userFile(); }
    QString templateText() override { return Glossary::userTemplate(); }
};
