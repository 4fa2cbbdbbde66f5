/*
 * Lets GoogleTest print an AttributedText readably: it finds PrintTo by argument-dependent lookup,
 * so the function has to stay in the namespace of the type.
 */
#pragma once

#include <ostream>
#include <string>

#include "Platform/Text/AttributedText.h"

namespace velloran {

// The text and its runs, each with the attributes it sets, for failure messages.
inline void PrintTo(const AttributedText& text, std::ostream* out) {
    *out << '"' << text.text() << "\" |";
    for (const TextRun& run : text.runs()) {
        const TextAttributes& a = run.attributes;
        *out << ' ' << run.length << ':' << a.fontName.value_or("-") << '/';
        // An unset size leaves nothing after the slash, so a plain run of 3 prints as `3:-/`.
        if (a.fontSize) *out << *a.fontSize;
        if (a.bold) *out << " b";
        if (a.italic) *out << " i";
        if (a.underline) *out << " u";
        if (a.strike) *out << " s";
        if (a.link) *out << " link=" << *a.link;
        if (a.paragraphStyle) *out << " style=" << *a.paragraphStyle;
        // Zero counts as no indent and is left out.
        if (a.indent) *out << " indent=" << a.indent;
        // Asks whether a state is set, not which: an item set to not done is printed too.
        if (a.checklistDone) *out << " done=" << *a.checklistDone;
        if (a.blockQuote) *out << " quote=" << *a.blockQuote;
        if (a.attachmentID) *out << " attachment=" << *a.attachmentID << ' ' << a.attachmentUTI.value_or("-");
    }
}

}  // namespace velloran
