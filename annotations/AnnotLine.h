/*
 * Holds a line annotation's end points, styles and caption settings, which initialize reads from
 * the dictionary in both constructors. draw and getAppearanceResDict build a missing appearance on
 * demand. Setters for values that are drawn invalidate it, so that a change shows up the next time
 * one of the two runs.
 */
#pragma once

#include <memory>

#include "annotations/AnnotAppearanceBuilder.h"
#include "annotations/AnnotMarkup.h"
#include "annotations/AnnotPath.h"

// A straight line between two points with optional endings, leader lines,
// interior colour and caption.
class VELDRIN_EXPORT AnnotLine : public AnnotMarkup
{
public:
    enum AnnotLineIntent
    {
        intentLineArrow = 0,
        intentLineDimension = 1
    };
    enum AnnotLineCaptionPos
    {
        // Gives way to the top position in the drawing when the caption is too wide for the line;
        // the stored value stays.
        captionPosInline = 0,
        captionPosTop = 1
    };

    AnnotLine(PDFDoc *docA, PDFRectangle *rectA);
    AnnotLine(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotLine() override;
    void draw(Gfx *gfx, bool printing) override;
    Object getAppearanceResDict() override;
    // Overridden because the contents also serve as the caption text.
    void setContents(std::unique_ptr<GooString> &&newContent) override;

    void setVertices(double x1, double y1, double x2, double y2);
    void setStartEndStyle(AnnotLineEndingStyle start, AnnotLineEndingStyle end);
    void setInteriorColor(std::unique_ptr<AnnotColor> &&newColor);
    void setLeaderLineLength(double len);
    void setLeaderLineExtension(double len);
    void setCaption(bool newCap);
    // Keeps the appearance.
    void setIntent(AnnotLineIntent newIntent);

    // Builds the appearance in memory; the caller holds the lock.
    void generateLineAppearance();

    AnnotLineEndingStyle getStartStyle() const { return startStyle; }
    AnnotLineEndingStyle getEndStyle() const { return endStyle; }
    AnnotColor *getInteriorColor() const { return interiorColor.get(); }
    double getLeaderLineLength() const { return leaderLineLength; }
    double getLeaderLineExtension() const { return leaderLineExtension; }
    bool getCaption() const { return caption; }
    AnnotLineIntent getIntent() const { return intent; }
    double getLeaderLineOffset() const { return leaderLineOffset; }
    AnnotLineCaptionPos getCaptionPos() const { return captionPos; }
    double getCaptionTextHorizontal() const { return captionTextHorizontal; }
    double getCaptionTextVertical() const { return captionTextVertical; }
    double getX1() const { return coord1->getX(); }
    double getY1() const { return coord1->getY(); }
    double getX2() const { return coord2->getX(); }
    double getY2() const { return coord2->getY(); }

private:
    void initialize(PDFDoc *docA, Dict *dict);

    // Neither point is null after construction; the coordinate getters rely on that.
    std::unique_ptr<AnnotCoord> coord1;
    std::unique_ptr<AnnotCoord> coord2;
    AnnotLineEndingStyle startStyle;
    AnnotLineEndingStyle endStyle;
    std::unique_ptr<AnnotColor> interiorColor;
    // Signed: a negative length draws the line on the other side of its two points.
    double leaderLineLength;
    double leaderLineExtension;
    bool caption;
    AnnotLineIntent intent;
    double leaderLineOffset;
    AnnotLineCaptionPos captionPos;
    void *measure;
    // Shifts of the caption from its computed place, along the line and across it, so they turn
    // with the line.
    double captionTextHorizontal;
    double captionTextVertical;
};
