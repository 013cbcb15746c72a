#pragma once

#include "translate/TranslateError.h"
#include "translate/Translation.h"

#include <QCoro/QCoroTask>
#include <QString>

class KeyStore;

// A translation of the user's text with the languages as they are now (TranslatorThread).
class TranslationService {
public:
    virtual ~TranslationService() = default;

    // Resumes on the calling thread; a failure says why (blocked, offline, a bad reply).
    virtual QCoro::Task<TranslateOutcome> translate(QString text) = 0;
    // Where the services' API keys are kept (the menu writes them there), if anywhere.
    virtual KeyStore* keys() { return nullptr; }
};
