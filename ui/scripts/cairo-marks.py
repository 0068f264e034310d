#!/usr/bin/python3
"""cairo-marks.py SOURCE.woff2 OUT.woff2: the Arabic Cairo file with its marks drawn at
their bases' anchors without the font's mark positioning.

The web engine drops the vertical offsets the mark positioning gives (and moves a whole
run by the offset of a mark that ends it), so the pages turn that positioning off. Each
mark would then stand where its glyph is drawn, a tanween through the top of an alef.
This file adds, for every mark and every distinct place a base gives it, a glyph made of
the mark moved by the base's anchor less the mark's (varying with the weight as both
anchors do), and a required substitution, applied after the letters' forms and
ligatures, that puts that glyph in place of a mark straight after its base (the last
component of a ligature). A mark after another mark keeps its own glyph.

Reproducible: the same source gives the same bytes. Exits 1 with a message when the
source lacks what this relies on (the mark-to-base and mark-to-ligature lookups of the
"mark" feature, anchors varying through the GDEF variation store).
"""

import sys

from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables.TupleVariation import TupleVariation


class Unsupported(Exception):
    pass


def anchor_value(anchor, store):
    """(x, y, {region: (dx, dy)}): the anchor at the default weight and its deltas by
    variation region."""
    deltas = {}
    for axis, device in ((0, anchor.XDeviceTable), (1, anchor.YDeviceTable)):
        if device is None or (device.StartSize, device.EndSize) == (0xFFFF, 0xFFFF):
            continue  # no variation
        if device.DeltaFormat != 0x8000:
            raise Unsupported("an anchor's device table is not a variation index")
        data = store.VarData[device.StartSize]
        for region, delta in zip(data.VarRegionIndex, data.Item[device.EndSize]):
            if delta:
                d = list(deltas.get(region, (0, 0)))
                d[axis] += delta
                deltas[region] = tuple(d)
    return anchor.XCoordinate, anchor.YCoordinate, deltas


def minus(a, b):
    regions = set(a[2]) | set(b[2])
    deltas = {}
    for r in sorted(regions):
        da, db = a[2].get(r, (0, 0)), b[2].get(r, (0, 0))
        d = (da[0] - db[0], da[1] - db[1])
        if d != (0, 0):
            deltas[r] = d
    return a[0] - b[0], a[1] - b[1], tuple(sorted(deltas.items()))


def mark_lookups(font):
    gpos = font["GPOS"].table
    indices = sorted({i for fr in gpos.FeatureList.FeatureRecord if fr.FeatureTag == "mark" for i in fr.Feature.LookupListIndex})
    bases, ligatures = [], []
    for i in indices:
        lookup = gpos.LookupList.Lookup[i]
        (bases if lookup.LookupType == 4 else ligatures if lookup.LookupType == 5 else []).extend(lookup.SubTable)
    if not bases or not ligatures:
        raise Unsupported("no mark-to-base or mark-to-ligature lookup in the mark feature")
    return bases, ligatures


def offsets(font):
    """{(mark, offset): [bases]}: where each mark goes after each base, as the mark
    positioning would put it."""
    store = font["GDEF"].table.VarStore
    bases, ligatures = mark_lookups(font)
    places = {}

    def add(marks, base, anchors):
        for mark, record in marks.items():
            anchor = anchors[record.Class] if record.Class < len(anchors) else None
            if anchor is None:
                continue
            offset = minus(anchor_value(anchor, store), anchor_value(record.MarkAnchor, store))
            places.setdefault((mark, offset), []).append(base)

    for sub in bases:
        marks = dict(zip(sub.MarkCoverage.glyphs, sub.MarkArray.MarkRecord))
        for base, record in zip(sub.BaseCoverage.glyphs, sub.BaseArray.BaseRecord):
            add(marks, base, record.BaseAnchor)
    for sub in ligatures:
        marks = dict(zip(sub.MarkCoverage.glyphs, sub.MarkArray.MarkRecord))
        for lig, attach in zip(sub.LigatureCoverage.glyphs, sub.LigatureArray.LigatureAttach):
            last = attach.ComponentRecord[-1]  # a mark after a ligature sits on its last part
            add(marks, lig, last.LigatureAnchor)
    # A base listed by two subtables keeps the first one's place, as the positioning does.
    seen, kept = set(), {}
    for (mark, offset), names in places.items():
        names = [b for b in names if (mark, b) not in seen]
        seen.update((mark, b) for b in names)
        if names and (offset[:2] != (0, 0) or offset[2]):
            kept[(mark, offset)] = names
    return kept


def add_glyphs(font, places):
    """Adds a moved copy of each mark for each of its offsets; answers {(mark, offset):
    name}."""
    glyf, hmtx, gvar = font["glyf"], font["hmtx"], font["gvar"]
    gdef = font["GDEF"].table
    regions = font["GDEF"].table.VarStore.VarRegionList.Region
    axes = [a.axisTag for a in font["fvar"].axes]
    hvar = font["HVAR"].table
    order = list(font.getGlyphOrder())
    names = {}
    count = {}
    for mark, offset in sorted(places):
        count[mark] = count.get(mark, 0) + 1
        name = f"{mark}.at{count[mark]}"
        dx, dy, deltas = offset
        pen = TTGlyphPen(font.getGlyphSet())
        pen.addComponent(mark, (1, 0, 0, 1, dx, dy))
        glyph = pen.glyph()
        order.append(name)
        glyf.glyphs[name] = glyph
        glyph.recalcBounds(glyf)
        hmtx[name] = (hmtx[mark][0], glyph.xMin)
        # One point per component, then the four phantom points, which stay.
        gvar.variations[name] = [
            TupleVariation(
                {axes[i]: (a.StartCoord, a.PeakCoord, a.EndCoord) for i, a in enumerate(regions[r].VarRegionAxis)},
                [d, (0, 0), (0, 0), (0, 0), (0, 0)],
            )
            for r, d in deltas
        ]
        gdef.GlyphClassDef.classDefs[name] = gdef.GlyphClassDef.classDefs.get(mark, 3)
        for coverage in gdef.MarkGlyphSetsDef.Coverage if gdef.MarkGlyphSetsDef else []:
            if mark in coverage.glyphs:
                coverage.glyphs.append(name)
        if hvar.AdvWidthMap is None:
            raise Unsupported("the horizontal metrics variations map glyphs implicitly")
        hvar.AdvWidthMap.mapping[name] = hvar.AdvWidthMap.mapping[mark]
        names[(mark, offset)] = name
    font.setGlyphOrder(order)
    glyf.setGlyphOrder(order)
    return names


def add_substitution(font, places, names):
    """Appends the contextual substitutions to the required-ligature feature, so that they
    follow the letters' forms and the lam-alef ligatures. The n-th copy of every mark
    comes from one single substitution, named, so that the compiler need not look for
    one that fits each rule."""
    nth = {}
    for key in sorted(places):
        nth.setdefault(int(names[key].rsplit(".at", 1)[1]), []).append(f"  sub {key[0]} by {names[key]};")
    fea = "languagesystem DFLT dflt;\n"
    for n in sorted(nth):
        fea += f"lookup copy_{n} {{\n" + "\n".join(nth[n]) + f"\n}} copy_{n};\n"
    rules = [
        f"  sub [{' '.join(sorted(places[key]))}] {key[0]}' lookup copy_{names[key].rsplit('.at', 1)[1]};"
        for key in sorted(places)
    ]
    fea += "lookup marks_at_bases {\n" + "\n".join(rules) + "\n} marks_at_bases;\n"
    fea += "feature rlig { lookup marks_at_bases; } rlig;\n"
    scratch = TTFont()
    scratch.setGlyphOrder(font.getGlyphOrder())
    addOpenTypeFeaturesFromString(scratch, fea, tables={"GSUB"})
    new = scratch["GSUB"].table.LookupList.Lookup
    gsub = font["GSUB"].table
    first = len(gsub.LookupList.Lookup)
    added = []
    for index, lookup in enumerate(new):
        if lookup.LookupType == 6:
            added.append(first + index)
            for sub in lookup.SubTable:
                for record in records(sub):
                    record.LookupListIndex += first
        gsub.LookupList.Lookup.append(lookup)
    gsub.LookupList.LookupCount = len(gsub.LookupList.Lookup)
    features = [fr for fr in gsub.FeatureList.FeatureRecord if fr.FeatureTag == "rlig"]
    if not features:
        raise Unsupported("no required-ligature feature")
    for fr in features:
        fr.Feature.LookupListIndex.extend(added)
        fr.Feature.LookupCount = len(fr.Feature.LookupListIndex)


def records(sub):
    if sub.Format == 1:
        return [r for rules in sub.ChainSubRuleSet or [] if rules for rule in rules.ChainSubRule for r in rule.SubstLookupRecord]
    if sub.Format == 2:
        return [r for rules in sub.ChainSubClassSet or [] if rules for rule in rules.ChainSubClassRule for r in rule.SubstLookupRecord]
    return list(sub.SubstLookupRecord)


def main(argv):
    if len(argv) != 3:
        print("usage: cairo-marks.py SOURCE.woff2 OUT.woff2", file=sys.stderr)
        return 2
    font = TTFont(argv[1], recalcTimestamp=False)
    try:
        places = offsets(font)
        names = add_glyphs(font, places)
        add_substitution(font, places, names)
    except Unsupported as e:
        print(f"cairo-marks: {argv[1]}: {e}", file=sys.stderr)
        return 1
    font.flavor = "woff2"
    font.save(argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
