#pragma once

#include <QColor>

// The application's colours by role (ARGB), read as AppTheme::role. Roles of
// one value keep apart where they mean different things, so that one can
// change without the other. The functions are the colours painted at a
// fractional opacity, which a QRgb would round.
struct AppColours
{
    // Brand.
    static constexpr QRgb accent = 0xFFEC445A;
    static constexpr QRgb accentDark = 0xFFD63651;

    // Text.
    static constexpr QRgb textPrimary = 0xFF111827;
    static constexpr QRgb textSecondary = 0xFF6B7280;
    static constexpr QRgb textTertiary = 0xFF9CA3AF;
    static constexpr QRgb textInverse = 0xFFFFFFFF;         // on the accent, on scrims, over media
    static constexpr QRgb textInverseDisabled = 0xC8FFFFFF; // a busy button's label while it is disabled
    static constexpr QRgb textDetailName = 0xFF4B5563;      // the names column of a details table
    static constexpr QRgb textHeadline = 0xFF212121;        // the share status headline
    static constexpr QRgb textCaption = 0xFF757575;         // captions and quiet buttons of the share and update pages
    static constexpr QRgb textDocument = 0xDE000000;        // headings and texts of the agreement and update dialogs
    static constexpr QRgb textDocumentMuted = 0x8A000000;   // the agreement's paragraphs and lines
    static constexpr QRgb textMemoryCard = 0xFF1F1F1F;
    static constexpr QRgb shareFooter = 0xFF2196F3;         // the name and glyph under a share's status

    // Surfaces and fills.
    static constexpr QRgb surface = 0xFFFFFFFF;
    static constexpr QRgb inputFill = 0xFFFAFAFA;
    static constexpr QRgb screenBackground = 0xFFF8FAFC;
    static constexpr QRgb memoryBackground = 0xFFF7F7F8;
    static constexpr QRgb cardFill = 0xFFF3F4F6;            // a file preview waiting, queued or loading
    static constexpr QRgb documentCardFill = 0xFFF9FAFB;
    static constexpr QRgb failedCardFill = 0xFFFEF2F2;
    static constexpr QRgb mutedFill = 0xFFF3F4F6;           // panels, chips, tracks, search fields, plain tiles
    static constexpr QRgb infoPanelFill = 0xFFFAFAFA;       // the registration notice
    static constexpr QRgb filterFill = 0xFFF5F5F5;          // the message filter's field, grey buttons and idle status
    static constexpr QRgb versionBoxFill = 0xFFF5F5F5;
    static constexpr QRgb imagePlaceholder = 0xFFE5E7EB;
    static constexpr QRgb ownerBadgeFill = 0xFFFEF3C7;
    static constexpr QRgb ownerBadgeText = 0xFFB45309;
    static constexpr QRgb viewerCardFill = 0xFFFFFFFF;      // the agreement document's card: opaque over the unblurred dialog
    static constexpr QRgb termsCardFill = 0xD9FFFFFF;
    static constexpr QRgb headerIconTile = 0x33FFFFFF;      // an icon's tile on the accent header

    // Borders and lines.
    static constexpr QRgb border = 0xFFE5E7EB;
    static constexpr QRgb divider = 0xFFF3F4F6;             // also the group list's frame
    static constexpr QRgb groupItemBorder = 0xFFEEF0F3;
    static constexpr QRgb checkboxBorder = 0xFF9CA3AF;
    static constexpr QRgb viewerCardEdge = 0x33FFFFFF;
    static constexpr QRgb scrollHandle = 0xFFD1D5DB;
    static constexpr QRgb sheetHandle = 0xFFD1D5DB;
    static constexpr QRgb actionSheetHandle = 0xFFE0E0E0;

    // The accent's shades on buttons, tiles and selections.
    static constexpr QRgb accentDisabled = 0x66EC445A;
    static constexpr QRgb createButtonDisabled = 0xB3EC445A;
    static constexpr QRgb accentWash = 0x0DEC445A;          // the selected group, the register button's hover
    static constexpr QRgb accentTint = 0x1AEC445A;          // tiles behind an accent glyph, the group's gear
    static constexpr QRgb accentTintHover = 0x33EC445A;
    static constexpr QRgb accentTextButtonHover = 0x14EC445A;
    static constexpr QRgb outlinedAccentFill = 0x0FEC445A;  // the rename button
    static constexpr QRgb outlinedAccentBorder = 0x4DEC445A;
    static constexpr QRgb outlinedAccentHover = 0x1FEC445A;
    static constexpr QRgb filterTint = 0x19EC445A;          // the filter's tile and active status
    static constexpr QRgb filterFocusBorder = 0x4CEC445A;
    static constexpr QRgb filterChipFill = 0x0CEC445A;
    static constexpr QRgb filterChipBorder = 0x33EC445A;
    static constexpr QRgb transferGlyphTrail = 0x46EC445A;  // the turning copy of the transfer glyph
    static constexpr QRgb bulletDot = 0x99EC445A;
    static QColor iconTileFill();                           // the painted icon tiles of the group and device pages
    static QColor selectedBubbleTint();
    static QColor selectedBubbleBorder();
    static QColor toolbarActiveFill();
    static QColor toolbarActiveBorder();
    static QColor currentMemberBorder();
    static QColor viewerHeaderFade();                       // where the agreement header's gradient ends

    // States and notices.
    static constexpr QRgb success = 0xFF10B981;
    static constexpr QRgb error = 0xFFEF4444;
    static constexpr QRgb warning = 0xFFFF9800;
    static constexpr QRgb noticeSuccess = 0xFF43A047;       // the chat's notices, by kind
    static constexpr QRgb noticeError = 0xFFE53935;
    static constexpr QRgb noticeWarning = 0xFFFB8C00;
    static constexpr QRgb noticeInfo = 0xFF1E88E5;
    static constexpr QRgb snackSuccess = 0xFF4CAF50;        // results on the group and settings pages
    static constexpr QRgb snackFailure = 0xFFF44336;
    static constexpr QRgb snackPlain = 0xFF323232;
    static constexpr QRgb statePending = 0xFFFF9800;        // a connection's or a share's state
    static constexpr QRgb stateWorking = 0xFF2196F3;
    static constexpr QRgb stateOk = 0xFF4CAF50;
    static constexpr QRgb stateFailed = 0xFFF44336;
    static constexpr QRgb stateIdle = 0xFF9E9E9E;
    static constexpr QRgb memberOffline = 0xFF6B7280;
    static constexpr QRgb messageFailed = 0xFFE53935;
    static constexpr QRgb messageRead = 0xFF43A047;
    static QColor messageDelivered();
    static QColor messageStatusIdle();                      // the status icons without a colour of their own
    static QColor memoryMarkIdle();
    static QColor memberAvatarFill();
    static constexpr QRgb dialogWarning = 0xFFF59E0B;
    static constexpr QRgb forcedUpdate = 0xFFF44336;
    static constexpr QRgb updateWarning = 0xFFE53935;
    static constexpr QRgb updateWarningText = 0xFFD32F2F;
    static constexpr QRgb updateWarningFill = 0xFFFFEBEE;
    static constexpr QRgb updateWarningBorder = 0xFFEF9A9A;

    // Actions.
    static constexpr QRgb actionNeutral = 0xFF424242;
    static constexpr QRgb actionShare = 0xFF4CAF50;
    static constexpr QRgb actionOpen = 0xFF2196F3;
    static constexpr QRgb actionEdit = 0xFF2196F3;
    static constexpr QRgb actionLeave = 0xFFFF9800;
    static constexpr QRgb actionDestructive = 0xFFF44336;
    static constexpr QRgb swipeRemove = 0xFFE53935;         // the swipe that takes a message out of the memory space
    static constexpr QRgb logout = 0xFFE53935;              // the logout entries' glyph, and the sidebar's label
    static constexpr QRgb logoutLabel = 0xFFF44336;         // the settings page's label
    static constexpr QRgb logoutFill = 0xFFFFEBEE;
    static constexpr QRgb logoutHover = 0xFFFFCDD2;
    static constexpr QRgb logoutCardHover = 0x12F44336;
    static constexpr QRgb hoverFill = 0xFFF3F4F6;
    static constexpr QRgb optionHoverFill = 0xFFF9FAFB;     // a file option on its sheet
    static constexpr QRgb iconButtonHover = 0x1E7F7F7F;
    static constexpr QRgb textButtonHover = 0x0F000000;     // the update dialogs' text buttons
    static constexpr QRgb dismissButtonHover = 0x0C000000;  // the agreement's "disagree"
    static constexpr QRgb registerDisabledFill = 0x99FFFFFF;
    static constexpr QRgb pressedVeil = 0x19000000;         // over a round button held down
    static constexpr QRgb torchOn = 0xFFFFEB3B;
    static constexpr QRgb torchOff = 0xFF9E9E9E;
    static constexpr QRgb debugReconnect = 0xFF2196F3;      // the connection debug menu's glyphs
    static constexpr QRgb debugSyncDevices = 0xFF4CAF50;
    static constexpr QRgb debugSyncMessages = 0xFFFF9800;
    static constexpr QRgb debugConnectionTest = 0xFFF44336;

    // Scrims and shadows.
    static constexpr QRgb dialogBarrier = 0x8A000000;
    static constexpr QRgb actionSheetBarrier = 0x66000000;
    static constexpr QRgb joinProcessingScrim = 0x80000000;
    static constexpr QRgb scanProcessingScrim = 0xCC000000;
    static constexpr QRgb composerShade = 0x12000000;       // along the composer's top edge

    // Media: the viewer, video previews and the camera.
    static constexpr QRgb videoBackdrop = 0xFF111827;       // around a video's picture
    static constexpr QRgb videoPlaceholder = 0xFF1F2937;    // a video with no picture yet
    static constexpr QRgb videoUnavailable = 0xFF9CA3AF;
    static constexpr QRgb videoVeil = 0x4D000000;           // under the play symbol
    static constexpr QRgb mediaBarShade = 0x8A000000;       // the viewer's bars, fading to clear
    static constexpr QRgb mediaButtonHover = 0x1EFFFFFF;
    static constexpr QRgb mediaErrorGlyph = 0x8AFFFFFF;
    static constexpr QRgb scannerGlyph = 0xA0FFFFFF;
    static constexpr QRgb scannerDetail = 0xAAFFFFFF;
    static constexpr QRgb scanHintPill = 0xB2000000;

    // The memory space, and the composer while it writes a memory.
    static constexpr QRgb memoryTint = 0xFFFDECEE;          // badges, tiles, the audio card, the empty state
    static constexpr QRgb memoryImageCard = 0xFFEEEEEE;
    static constexpr QRgb memoryCardShadow = 0x0E000000;
    static constexpr QRgb memoryCardOutline = 0x14000000;
    static constexpr QRgb memoryVideoGlyph = 0x32FFFFFF;
    static constexpr QRgb memoryVideoVeil = 0x66000000;
    static constexpr QRgb memoryPlayDisc = 0x8C000000;
    static constexpr QRgb memoryNameStrip = 0xB4000000;
    static constexpr QRgb memoryVideoSpinner = 0xC8FFFFFF;
    static constexpr QRgb selectedTabBadge = 0x46FFFFFF;
    static constexpr QRgb dragGlow = 0x78EC445A;
    static constexpr QRgb dropTargetGlow = 0x46EC445A;
    static constexpr QRgb trashBorder = 0xFFFCA5A5;
    static constexpr QRgb memoryModeAccent = 0xFFEF4444;
    static constexpr QRgb memoryModeBackground = 0xFFFFF1F2;
    static constexpr QRgb memoryModeFieldFill = 0xFFFEE2E2;
    static constexpr QRgb memoryModeHint = 0xFFF87171;
};
