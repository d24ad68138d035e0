; Stand-in for the supported ROM: an MMC1 image of 8 x 16 KiB PRG and
; 8 KiB CHR, all of it our own code, with the game's identity facts at their
; addresses and a small program around them that reaches every hook.
;
; It carries:
;  - the reset code at $FFE0 (SEI; INC $FFE1 resets the MMC1; CLD;
;    JMP $FE00) and the vectors NMI $C000, reset $FFE0, IRQ $C000;
;  - the interrupt handler at $C000 (pushes P, A, X, Y), ending in the
;    block $C10E (pulls them back, the bank's only RTI);
;  - the seven serial loads of MMC1 registers at $FE4A (control, $1E),
;    $FF21 (CHR bank 0), $FF3B (CHR bank 1), $FF55 (PRG, A kept in $F1),
;    $FF77 (PRG, 3), $C0C7 (PRG, 3) and $C0F9 (PRG, from $F1);
;  - the cheat sites: bank 4 $8000 LDA $31 (the stage number, copied to
;    $60), bank 6 $89A0 (the routine that spends gas: DEC $61), bank 7
;    $CB15 DEC $05E6 (lives) and bank 7 $F9C2 LDA $62 (the routine that
;    costs health);
;  - the markers' sites: bank 2 $A402, bank 2 $A448, bank 7 $C9AC.
;
; The main loop (head $C9AC) runs once per frame, after the NMI handler has
; advanced the frame count. Per frame: bank 2 $8000 (both marker routines),
; bank 4 $8000 ($60 = $31), bank 6 $8000 (calls $89A0: gas $61 - 1),
; $F9C2 (health $62 - 1), and every 60th frame $CB15 (lives $05E6 - 1).
; When the lives run out (after 99 s without the infinite lives cheat) the
; main loop jumps through $C77F to the reset code, which starts it all anew.
; The NMI handler maps bank 3 and calls its $8003 and $8000 (they count
; frames in $66 and $65), then maps back the bank kept in $F1.
;
; Start values: lives $05E6 = 99 (one less every 60 main-loop frames: 3000
; frames take 49), gas $61 = 200 and health $62 = 150. Gas and health are
; 8-bit counters that fall by one every frame and wrap from 0 to 255, so
; consecutive frames always differ by one, also across a wrap. The stage number $31 is 7, one
; past the last stage option (0 to 6), so that every option of the stage
; select shows in $31 and $60.
;
; Unused ROM holds $60 (RTS), so every address that the game's description
; lists as a block entry falls on an instruction start. The screen shows a
; dark blue background, the text "QUILLMOOR STAND-IN" and a ball moving
; across it.

; RAM
stage      = $31        ; stage number, read at bank 4 $8000
stage_copy = $60        ; where bank 4 copies it
gas        = $61        ; spent at bank 6 $89A0
health     = $62        ; spent at bank 7 $F9C2
dialog_n   = $63        ; passes of bank 2 $A402
map_n      = $64        ; passes of bank 2 $A448
nmi3_a     = $65        ; calls of bank 3 $8000
nmi3_b     = $66        ; calls of bank 3 $8003
frame      = $F0        ; advanced at the end of every NMI handler run
cur_bank   = $F1        ; the bank in window 0, mapped back by the handler
chr0       = $F2        ; CHR bank 0 as last loaded
chr1       = $F3        ; CHR bank 1 as last loaded
busy       = $F5        ; non-zero while the main loop does a frame's work
switches   = $F6        ; count of PRG switches through $FF55
seen       = $F8        ; the frame count the main loop last worked for
seconds    = $F9        ; frames left until the next lives decrement
lives      = $05E6
oam        = $0200      ; sprite page, copied by DMA every frame

; Tiles of the CHR data (see the CHARS segment).
BALL_TILE  = 14
TEXT_LEN   = 18
TEXT_ADDR  = $21C7      ; row 14, column 7 of the first nametable

; Fill with RTS up to addr; refuse to assemble when code has run past it.
.macro at addr
    .if * > addr
        .error .sprintf("code runs past $%04X", addr)
    .else
        .res addr - *, $60
    .endif
.endmacro

; Five writes of A to one MMC1 register, shifting right between them.
.macro serial reg
    sta reg
    lsr a
    sta reg
    lsr a
    sta reg
    lsr a
    sta reg
    lsr a
    sta reg
.endmacro

.segment "HEADER"
    .byte "NES", $1A
    .byte 8             ; 8 x 16 KiB PRG ROM
    .byte 1             ; 1 x 8 KiB CHR ROM
    .byte $11           ; mapper 1 (low nibble), vertical mirroring
    .byte $00           ; mapper high nibble 0
    .res 8, 0

; ---------------------------------------------------------------------------
; Bank 0: the title screen's data, read by the start-up code while bank 0 is
; in window 0. No code.
.segment "BANK0"
.org $8000
palette:
    .byte $01, $30, $10, $00,  $01, $30, $10, $00
    .byte $01, $30, $10, $00,  $01, $30, $10, $00
    .byte $01, $16, $30, $27,  $01, $16, $30, $27
    .byte $01, $16, $30, $27,  $01, $16, $30, $27
title:
    .byte 1, 2, 3, 4, 4, 5, 6, 6, 7, 0     ; "QUILLMOOR "
    .byte 8, 9, 10, 11, 12, 13, 3, 11      ; "STAND-IN"
    .assert * - title = TEXT_LEN, error, "title length"

; ---------------------------------------------------------------------------
; Bank 1: filler only.
.segment "BANK1"
.org $8000

; ---------------------------------------------------------------------------
; Bank 2: the two marker routines, both called from $8000.
.segment "BANK2"
.org $8000
    jsr $A402
    jsr $A448
    rts
    at $A402
    inc dialog_n        ; "dialog_wait" marker site
    rts
    at $A448
    inc map_n           ; "map" marker site
    rts

; ---------------------------------------------------------------------------
; Bank 3: the interrupt handler's two calls.
.segment "BANK3"
.org $8000
    inc nmi3_a          ; $8000
    rts
    at $8003
    inc nmi3_b          ; $8003
    rts

; ---------------------------------------------------------------------------
; Bank 4: the stage number.
.segment "BANK4"
.org $8000
    lda stage           ; $8000: A5 31, the stage select's site
    sta stage_copy
    rts

; ---------------------------------------------------------------------------
; Bank 5: filler only.
.segment "BANK5"
.org $8000

; ---------------------------------------------------------------------------
; Bank 6: $8000 calls the routine that spends gas.
.segment "BANK6"
.org $8000
    jsr $89A0
    rts
    at $89A0
    nop                 ; $89A0: 1 byte, 2 cycles, the infinite gas site
    dec gas
    rts

; ---------------------------------------------------------------------------
; Bank 7, fixed at $C000.
.segment "BANK7"
.org $C000

; The interrupt handler (NMI and IRQ).
nmi:
    php
    pha
    txa
    pha
    tya
    pha
    lda busy            ; the main loop has not finished its frame: leave
    beq :+              ; everything as it is until the next one
    jmp nmi_exit
:   jsr ppu_frame
    jmp nmi_tail

ppu_frame:              ; sprite DMA, scroll and rendering, in VBlank
    lda $2002
    lda #0
    sta $2003
    lda #>oam
    sta $4014
    lda #0
    sta $2005
    sta $2005
    lda #$80            ; NMI on, first nametable, patterns at $0000
    sta $2000
    lda #$1E            ; background and sprites on
    sta $2001
    rts

move_ball:
    inc oam + 3
    rts

tick:
    inc frame
    rts

    at $C0C4
nmi_tail:
    jsr move_ball
    .assert * = $C0C7, error, "bank 3 sequence"
    lda #3              ; bank 3 into window 0
    serial $FFF0
    .assert * = $C0DC, error, "bank 3 calls"
    jsr $8003
    jsr $8000
    jmp nmi_back

    at $C0F6
nmi_back:
    jsr tick
    .assert * = $C0F9, error, "bank map-back sequence"
    lda cur_bank        ; the bank the interrupted code had in window 0
    serial $FFF0
    .assert * = $C10E, error, "handler exit"
nmi_exit:
    pla
    tay
    pla
    tax
    pla
    plp
    rti

; Start-up helpers.
hide_sprites:           ; A into every byte of the sprite page
    ldx #0
:   sta oam,x
    inx
    bne :-
    rts

clear_nametable:        ; tile 0 into the first nametable and its attributes
    lda $2002
    lda #$20
    sta $2006
    lda #$00
    sta $2006
    ldx #4
    ldy #0
:   sta $2007
    iny
    bne :-
    dex
    bne :-
    rts

load_palette:           ; from bank 0, which is in window 0
    lda $2002
    lda #$3F
    sta $2006
    lda #$00
    sta $2006
    ldx #0
:   lda palette,x
    sta $2007
    inx
    cpx #32
    bne :-
    rts

draw_title:
    lda $2002
    lda #>TEXT_ADDR
    sta $2006
    lda #<TEXT_ADDR
    sta $2006
    ldx #0
:   lda title,x
    sta $2007
    inx
    cpx #TEXT_LEN
    bne :-
    rts

; After the last life the game starts again from the reset code.
    at $C77F
game_over:
    jmp reset

; The main loop: one pass per frame.
    at $C9AC
main:
    lda frame           ; $C9AC: the "gameplay" marker site
    cmp seen
    beq main
    sta seen
    inc busy
    lda #2
    jsr $FF55
    jsr $8000           ; bank 2: the marker routines
    lda #4
    jsr $FF55
    jsr $8000           ; bank 4: $60 = stage number
    lda #6
    jsr $FF55
    jsr $8000           ; bank 6: gas - 1
    jsr $F9C2           ; health - 1
    dec seconds
    bne :+
    lda #60
    sta seconds
    jsr $CB15           ; lives - 1
    lda lives
    bne :+
    jmp game_over
:   dec busy
    jmp main

    at $CB15
lose_life:
    dec lives           ; $CB15: CE E6 05, the infinite lives site
    .assert * = $CB18, error, "after the lives decrement"
    rts                 ; $CB18: named by no transfer

    at $F9C2
hurt:
    lda health          ; $F9C2: A5 62, the invincibility site
    sec
    sbc #1
    sta health
    rts

; Start-up, entered from the reset code.
    at $FE00
start:
    sei
    cld
    lda #0
    sta $2000
    sta $2001
    ldx #$FF
    txs
    dex                 ; X = $FE: two passes, one VBlank each
    .assert * = $FE0E, error, "VBlank wait"
@vbl_set:
    bit $2002
    bpl @vbl_set
@vbl_clear:
    bit $2002
    bmi @vbl_clear
    inx
    bne @vbl_set
    .assert * = $FE1B, error, "sound start-up"
    lda #0
    sta $4010
    sta $4015
    ldx #$40            ; frame interrupt off
    stx $4017
    sta $00             ; RAM pages 7 to 1 through the pointer at $00,
    ldx #7              ; then page 0; A = 0
    tay
@page:
    stx $01
    .assert * = $FE2F, error, "pointer store"
@clear:
    sta ($00),y
    iny
    bne @clear
    dex
    bne @page
@zp:
    sta $00,x           ; then page 0
    inx
    bne @zp
    lda #$F0            ; every sprite below the screen
    jsr hide_sprites
    jsr clear_nametable
    jsr load_palette
    jsr draw_title
    .assert * = $FE4A, error, "control sequence"
    lda #$1E            ; vertical mirroring, PRG mode 3, CHR 4 KiB banks
    serial $9FFF
    .assert * = $FE5F, error, "after the control sequence"
    lda #0
    jsr $FF21           ; CHR 4 KiB bank 0 at $0000
    lda #1
    jsr $FF3B           ; CHR 4 KiB bank 1 at $1000
    jsr $FF77           ; bank 3: its $8003 once before the first frame
    jsr $8003
    lda #0
    jsr $FF55           ; bank 0 back in window 0
    lda #99
    sta lives
    lda #200
    sta gas
    lda #150
    sta health
    lda #7
    sta stage
    lda #60
    sta seconds
    lda #120            ; the ball
    sta oam
    lda #BALL_TILE
    sta oam + 1
    lda #0
    sta oam + 2
    sta oam + 3
    lda #$80            ; NMI on
    sta $2000
    jmp main

; Serial loads of the MMC1 registers, called with the value in A.
    at $FF21
set_chr0:
    sta chr0
    serial $BFFF
    .assert * = $FF36, error, "CHR bank 0 sequence"
    rts

    at $FF3B
set_chr1:
    sta chr1
    serial $DFFF
    .assert * = $FF50, error, "CHR bank 1 sequence"
    rts

    at $FF55
set_bank:               ; the bank in A into window 0, kept in $F1
    sta cur_bank
    inc switches
    nop
    nop
    .assert * = $FF5B, error, "PRG sequence"
    serial $FFF0
    .assert * = $FF6E, error, "after the PRG sequence"
    rts

    at $FF77
set_bank3:              ; bank 3 into window 0 ($F1 left alone)
    lda #3
    serial $FFF0
    .assert * = $FF8C, error, "after the bank 3 sequence"
    rts

; The reset code: the INC of a ROM byte resets the MMC1 (its old value, the
; INC opcode $EE, has bit 7 set), which selects PRG mode 3.
    at $FFE0
reset:
    sei
    inc reset + 1
    cld
    jmp start

    at $FFFA
    .word nmi, reset, nmi

; ---------------------------------------------------------------------------
; CHR: 4 KiB bank 0 holds the tiles, bank 1 is blank. Tiles 1 to 13 are the
; letters Q U I L M O R S T A N D -, tile 14 the ball. Letters use colour 1
; (plane 0 only), the ball colour 3.
.segment "CHARS"
.macro glyph r0, r1, r2, r3, r4, r5, r6
    .byte r0 >> 1, r1 >> 1, r2 >> 1, r3 >> 1, r4 >> 1, r5 >> 1, r6 >> 1, 0
    .res 8, 0
.endmacro
    .res 16, 0                                          ; 0: blank
    glyph $70, $88, $88, $88, $A8, $90, $68             ; 1: Q
    glyph $88, $88, $88, $88, $88, $88, $70             ; 2: U
    glyph $70, $20, $20, $20, $20, $20, $70             ; 3: I
    glyph $80, $80, $80, $80, $80, $80, $F8             ; 4: L
    glyph $88, $D8, $A8, $A8, $88, $88, $88             ; 5: M
    glyph $70, $88, $88, $88, $88, $88, $70             ; 6: O
    glyph $F0, $88, $88, $F0, $A0, $90, $88             ; 7: R
    glyph $78, $80, $80, $70, $08, $08, $F0             ; 8: S
    glyph $F8, $20, $20, $20, $20, $20, $20             ; 9: T
    glyph $70, $88, $88, $F8, $88, $88, $88             ; 10: A
    glyph $88, $C8, $C8, $A8, $98, $98, $88             ; 11: N
    glyph $F0, $88, $88, $88, $88, $88, $F0             ; 12: D
    glyph $00, $00, $00, $F8, $00, $00, $00             ; 13: -
    .byte $3C, $7E, $FF, $FF, $FF, $FF, $7E, $3C        ; 14: the ball
    .byte $3C, $7E, $FF, $FF, $FF, $FF, $7E, $3C
