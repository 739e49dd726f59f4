// Where the community links lead.
export const communityLinks = [
  { key: 'community.discord', url: 'https://discord.gg/quarvelin' },
  { key: 'community.wiki', url: 'https://quarvelin.com/wiki' },
  { key: 'community.website', url: 'https://quarvelin.com/' },
] as const;
