#!/usr/bin/env python3
"""Writes ../quotes/random_quotes.xml, the start-page quotations (King James text).

Each quotation is one CDATA section: the verses, one a line (CR LF between them), then
the source in a <reference> element. Run: python3 quotes_table.py
"""
import os

QUOTES = [
    (["Wisdom is the principal thing; therefore get wisdom: and with all thy getting get understanding."],
     "Proverbs 4:7"),
    (["Thy word is a lamp unto my feet, and a light unto my path."], "Psalm 119:105"),
    (["It is the glory of God to conceal a thing: but the honour of kings is to search out a matter."],
     "Proverbs 25:2"),
    (["Ask, and it shall be given you; seek, and ye shall find; knock, and it shall be opened unto you:",
      "For every one that asketh receiveth; and he that seeketh findeth; and to him that knocketh it shall be opened."],
     "Matthew 7:7-8"),
    (["And ye shall know the truth, and the truth shall make you free."], "John 8:32"),
    (["The heart of the prudent getteth knowledge; and the ear of the wise seeketh knowledge."],
     "Proverbs 18:15"),
    (["The grass withereth, the flower fadeth: but the word of our God shall stand for ever."],
     "Isaiah 40:8"),
    (["These were more noble than those in Thessalonica, in that they received the word with all "
      "readiness of mind, and searched the scriptures daily, whether those things were so."],
     "Acts 17:11"),
    (["Yea, if thou criest after knowledge, and liftest up thy voice for understanding;",
      "If thou seekest her as silver, and searchest for her as for hid treasures;",
      "Then shalt thou understand the fear of the LORD, and find the knowledge of God."],
     "Proverbs 2:3-5"),
    (["And ye shall seek me, and find me, when ye shall search for me with all your heart."],
     "Jeremiah 29:13"),
    (["A man hath joy by the answer of his mouth: and a word spoken in due season, how good is it!"],
     "Proverbs 15:23"),
    (["A word fitly spoken is like apples of gold in pictures of silver."], "Proverbs 25:11"),
    (["The thing that hath been, it is that which shall be; and that which is done is that which "
      "shall be done: and there is no new thing under the sun."],
     "Ecclesiastes 1:9"),
    (["And the LORD answered me, and said, Write the vision, and make it plain upon tables, that he "
      "may run that readeth it."],
     "Habakkuk 2:2"),
    (["For now we see through a glass, darkly; but then face to face: now I know in part; but then "
      "shall I know even as also I am known."],
     "1 Corinthians 13:12"),
    (["But thou, O Daniel, shut up the words, and seal the book, even to the time of the end: many "
      "shall run to and fro, and knowledge shall be increased."],
     "Daniel 12:4"),
]


def main():
    assert len(QUOTES) == 16
    out = ['<?xml version="1.0" encoding="windows-1252"?>',
           f'<quotes count="{len(QUOTES)}">']
    for verses, reference in QUOTES:
        body = "\r\n".join(verses)
        assert "]]>" not in body
        out.append(f"<![CDATA[{body}\r\n<reference>{reference} (King James Version)</reference>]]>")
    out.append("</quotes>")
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "quotes",
                          "random_quotes.xml")
    with open(target, "wb") as f:
        f.write(("\r\n".join(out) + "\r\n").encode("cp1252"))


if __name__ == "__main__":
    main()
