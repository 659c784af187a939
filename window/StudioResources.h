#pragma once

#include "window/bridge/BridgeServer.h"

namespace studio
{
/** The page's resources: the embedded page archive StudioWeb, the plug-in
    pictures under "faces/" and their gallery previews under "previews/".

    path is a request path as the page made it (a full address keeps only
    its path; the query is dropped). Nothing for a name outside its folder,
    a missing picture or archive entry, or a picture that is not a regular
    file (a FIFO, a device, a folder: never opened to wait nor read) or is
    larger than the largest picture file that is read. Files are read in
    pieces and the read stops once the bridge gave its request up. A
    missing preview gives a dark 160 x 100 SVG tile. Keeps no state: safe
    on any thread.
*/
std::optional<WebResource> studioResource (const juce::String& path);

/** True for a path studioResource answers from a file (a picture or a
    preview), which may be slow to read; the rest comes from the program. */
bool studioResourceReadsFile (const juce::String& path);

/** The MIME type of an archive entry, by its file ending (ignoring case). */
juce::String studioMimeType (const juce::String& path);

/** The placeholder image of a preview not made yet. */
juce::String previewPlaceholderSvg();

/** The byte size of the embedded page archive. */
int studioWebArchiveSize();
}
