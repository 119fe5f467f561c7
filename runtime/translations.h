#pragma once
// Qt's own texts (file and printer dialogs, the overwrite question) in the
// user's language; Kavri's own texts are Japanese whatever the language.

#include <QLocale>

class QTranslator;

namespace Runtime {

// Installs Qt's translation for the locale from Qt's translations folder;
// the translator installed, or none when Qt has no translation for it.
QTranslator* LoadQtTranslations(const QLocale& locale = QLocale());

}  // namespace Runtime
